// Collects the kit's error reports while it lives (mode switched to the
// callback bit), and restores the previous mode and callback afterwards.
#ifndef KAV_TEST_REPORT_CAPTURE_H
#define KAV_TEST_REPORT_CAPTURE_H

#include <mutex>
#include <string>
#include <vector>

#include "kav_error.h"

namespace kavtest {

class ReportCapture {
 public:
  ReportCapture() : mode_(kav::kavErrorMode), callback_(kav::kavErrorCallback) {
    Clear();
    kav::kavErrorCallback = &ReportCapture::Collect;
    kav::kavErrorMode = kav::kavErrorModeCallback;
  }
  ~ReportCapture() {
    kav::kavErrorMode = mode_;
    kav::kavErrorCallback = callback_;
  }
  ReportCapture(const ReportCapture&) = delete;
  ReportCapture& operator=(const ReportCapture&) = delete;

  static void Clear() {
    std::lock_guard<std::mutex> lock(Mutex());
    Texts().clear();
    Codes().clear();
  }
  std::vector<std::string> TextsSeen() const {
    std::lock_guard<std::mutex> lock(Mutex());
    return Texts();
  }
  std::vector<int> CodesSeen() const {
    std::lock_guard<std::mutex> lock(Mutex());
    return Codes();
  }
  // True when some report's text holds every one of the given pieces.
  bool Saw(const std::string& piece, const std::string& also = std::string()) const {
    for (const std::string& t : TextsSeen())
      if (t.find(piece) != std::string::npos && t.find(also) != std::string::npos) return true;
    return false;
  }
  size_t Count() const { return TextsSeen().size(); }
  // All report texts, for failure messages.
  std::string All() const {
    std::string all;
    for (const std::string& t : TextsSeen()) all += t + "----\n";
    return all;
  }

 private:
  static void Collect(const kav::kavError& e) {
    std::lock_guard<std::mutex> lock(Mutex());
    Texts().push_back(e.GetText());
    Codes().push_back(e.GetCode());
  }
  static std::mutex& Mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::string>& Texts() {
    static std::vector<std::string> t;
    return t;
  }
  static std::vector<int>& Codes() {
    static std::vector<int> c;
    return c;
  }

  int mode_;
  kav::kavErrorCallbackFunction callback_;
};

}  // namespace kavtest

#endif  // KAV_TEST_REPORT_CAPTURE_H
