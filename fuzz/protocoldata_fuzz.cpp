// Feeds arbitrary datagrams to the UDP data protocol's frame check the way
// its server thread does (at most 256 bytes received, the size taken as one
// byte): an accepted datagram must have its fields where the format puts
// them and its data inside the received bytes, and the default printout must
// cope with whatever it accepted.
#include "kav_protocoldata.h"
#include "fuzz_require.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Longer datagrams never reach the check: the socket refuses them.
    if (size > static_cast<size_t>(kav::kavProtocolDataUdp::kBufferSize))
        return 0;
    // Exactly the received bytes, so AddressSanitizer sees any read past them.
    std::vector<unsigned char> datagram(data, data + size);
    const unsigned char* bytes = datagram.data();

    unsigned int address = 0;
    int type = 0;
    const unsigned char* value = nullptr;
    unsigned char valueLength = 0;
    const int scope = kav::kavProtocolDataUdp::ParseFrame(bytes, static_cast<unsigned char>(size), &address, &type,
                                                          &value, &valueLength);
    if (scope < 0) {
        kavfuzz::Require(scope == -1);
        return 0;
    }
    kavfuzz::Require(size >= 5 && size < 256 && scope == bytes[0] && scope <= 2);
    kavfuzz::Require(address == (bytes[1] | (bytes[2] << 8) | (bytes[3] << 16) | (unsigned(bytes[4]) << 24)));
    if (scope == 0) {
        kavfuzz::Require(type == 0 && value == nullptr && valueLength == 0);
        unsigned char read[5];
        kavfuzz::Require(kav::kavProtocolDataUdp::BuildRead(address, read) == 5);
        kavfuzz::Require(std::memcmp(read, bytes, 5) == 0);
    } else {
        kavfuzz::Require(size >= 6 && type == bytes[5] && value == bytes + 6 && valueLength == size - 6);
    }

    static kav::kavProtocolDataUdp* endpoint = [] {
        // The printout goes nowhere; only its safety is under test.
        kavfuzz::Require(std::freopen("/dev/null", "w", stdout) != nullptr);
        return new kav::kavProtocolDataUdp;
    }();
    endpoint->OnFrame(scope, address, type, value, valueLength);
    return 0;
}
