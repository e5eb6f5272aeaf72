#ifndef KAV_HL_EXCEPTION_H
#define KAV_HL_EXCEPTION_H

#include <string>

// Codes carried by hlException.
enum hlErrors {
    HL_FILE_READ_ERROR = 1,
    HL_VERIFY_TEST_FAILED = 2,
    HL_UNKNOWN_HASH_TYPE = 4
};

// The one failure of the digest wrappers. It is thrown by value and, unlike
// the rest of the kit, never goes through the error report.
class hlException {
public:
    hlException(int code, const std::string& message) : m_code(code), m_message(message) {}

    int error_number() const { return m_code; }
    std::string error_message() const { return m_message; }

private:
    int m_code;
    std::string m_message;
};

#endif
