// A raw Velt peer for connection tests: builds exact wire bytes (also bytes a
// real server never sends: bad check bytes, zero or huge lengths, short login
// answers) and scripts them on the loopback peer of loopback_peer.h.
#ifndef KAV_TEST_VELT_RAW_PEER_H
#define KAV_TEST_VELT_RAW_PEER_H

#include <cstdint>
#include <string>

#include "kav_veltframe.h"
#include "loopback_peer.h"

namespace kavtest {

inline void AppendLe32(std::string* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The 9 header bytes: the header word, the value or payload length, the check
// byte (XOR of bytes 0-7, spoiled when goodCheck is false).
inline std::string VeltHeader(unsigned scope, unsigned type, uint32_t command, uint32_t value,
                              bool goodCheck = true) {
  std::string h;
  AppendLe32(&h, (scope & 0xF) | ((type & 0xFF) << 4) | ((command & 0xFFFFF) << 12));
  AppendLe32(&h, value);
  unsigned char check = 0;
  for (char c : h) check = static_cast<unsigned char>(check ^ static_cast<unsigned char>(c));
  if (!goodCheck) check = static_cast<unsigned char>(check ^ 0x5A);
  h.push_back(static_cast<char>(check));
  return h;
}

// A payload frame whose header announces the payload's own length.
inline std::string VeltPayloadFrame(unsigned scope, unsigned type, uint32_t command,
                                    const std::string& payload) {
  return VeltHeader(scope, type, command, static_cast<uint32_t>(payload.size())) + payload;
}

// What the server answers to a login: scope 2, the request's command, value
// type 13 and the payload given (normally the status and the id, 5 bytes).
inline std::string VeltLoginAnswerPayload(uint32_t command, const std::string& payload) {
  return VeltPayloadFrame(2, 13, command, payload);
}

inline std::string VeltLoginAnswer(uint32_t command, unsigned char status, uint32_t id) {
  std::string payload(1, static_cast<char>(status));
  AppendLe32(&payload, id);
  return VeltLoginAnswerPayload(command, payload);
}

// The login request a client must send: scope 1, value type 13, the text
// user|password XORed byte by byte with 0xA5.
inline std::string VeltLoginRequest(uint32_t command, const std::string& user,
                                    const std::string& password) {
  std::string text = user + "|" + password;
  for (char& c : text) c = static_cast<char>(static_cast<unsigned char>(c) ^ 0xA5);
  return VeltPayloadFrame(1, 13, command, text);
}

inline std::string FrameImage(const kav::kavIVeltFrame& frame) {
  return std::string(reinterpret_cast<const char*>(frame.GetBuffer()), frame.GetBufferSize());
}

inline std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 0xF]);
  }
  return out;
}

// Script start of a Velt server peer: accept the client, read its whole
// login request (of the size given), answer with the bytes given.
inline LoopbackPeer& ScriptLogin(LoopbackPeer& peer, size_t requestSize, const std::string& answer) {
  peer.Accept().Read(requestSize);
  if (!answer.empty()) peer.Send(answer);
  return peer;
}

}  // namespace kavtest

#endif  // KAV_TEST_VELT_RAW_PEER_H
