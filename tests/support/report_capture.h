// Collects the kit's error reports for a test: switches the process-wide
// report mode to the callback (optionally with other bits) and restores the
// previous mode and callback when it goes.
#ifndef KAV_TEST_REPORT_CAPTURE_H
#define KAV_TEST_REPORT_CAPTURE_H

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "kav_error.h"

namespace kavtest {

struct CapturedReport {
    int code;
    std::string text;

    // Errors carry the function name and the message on labelled lines;
    // information and warnings carry the message first, the names in
    // brackets after it.
    bool Names(const std::string& function) const
    {
        return text.find("Function ------- : " + function + "\n") != std::string::npos ||
               text.find("[FUNCTION:" + function + "]") != std::string::npos;
    }
    bool Says(const std::string& message) const
    {
        if (code == 0 || code == 1)
            return text.find(message) != std::string::npos;
        return text.find("Custom Message - : " + message) != std::string::npos;
    }
};

class ReportCapture {
public:
    explicit ReportCapture(int mode = kav::kavErrorModeCallback)
        : m_savedMode(kav::kavErrorMode), m_savedCallback(kav::kavErrorCallback)
    {
        Clear();
        kav::kavErrorCallback = &ReportCapture::Collect;
        kav::kavErrorMode = mode;
    }
    ~ReportCapture()
    {
        OnEachReport(nullptr);
        kav::kavErrorMode = m_savedMode;
        kav::kavErrorCallback = m_savedCallback;
    }
    ReportCapture(const ReportCapture&) = delete;
    ReportCapture& operator=(const ReportCapture&) = delete;

    std::vector<CapturedReport> Reports() const
    {
        std::lock_guard<std::mutex> guard(Lock());
        return Store();
    }
    // Runs listener on the reporting thread right after each report is
    // stored, so a test can act at the moment a step fails.
    void OnEachReport(std::function<void(const CapturedReport&)> listener)
    {
        std::lock_guard<std::mutex> guard(Lock());
        Listener() = std::move(listener);
    }
    static void Clear()
    {
        std::lock_guard<std::mutex> guard(Lock());
        Store().clear();
    }
    size_t Count() const { return Reports().size(); }
    // Number of reports with this code, function and message start.
    size_t Count(int code, const std::string& function, const std::string& message) const
    {
        size_t n = 0;
        for (const CapturedReport& r : Reports())
            if (r.code == code && r.Names(function) && r.Says(message))
                ++n;
        return n;
    }
    std::vector<std::string> TextsSeen() const
    {
        std::vector<std::string> texts;
        for (const CapturedReport& r : Reports())
            texts.push_back(r.text);
        return texts;
    }
    // True when some report's text holds both pieces.
    bool Saw(const std::string& piece, const std::string& also = std::string()) const
    {
        for (const CapturedReport& r : Reports())
            if (r.text.find(piece) != std::string::npos && r.text.find(also) != std::string::npos)
                return true;
        return false;
    }
    // Every report text, for failure messages.
    std::string All() const
    {
        std::string all;
        for (const CapturedReport& r : Reports())
            all += r.text + "----\n";
        return all;
    }

private:
    static void Collect(const kav::kavError& error)
    {
        const CapturedReport report{error.GetCode(), error.GetText()};
        std::function<void(const CapturedReport&)> listener;
        {
            std::lock_guard<std::mutex> guard(Lock());
            Store().push_back(report);
            listener = Listener();
        }
        if (listener) listener(report);
    }
    static std::mutex& Lock()
    {
        static std::mutex lock;
        return lock;
    }
    static std::function<void(const CapturedReport&)>& Listener()
    {
        static std::function<void(const CapturedReport&)> listener;
        return listener;
    }
    static std::vector<CapturedReport>& Store()
    {
        static std::vector<CapturedReport> store;
        return store;
    }

    int m_savedMode;
    kav::kavErrorCallbackFunction m_savedCallback;
};

} // namespace kavtest

#endif
