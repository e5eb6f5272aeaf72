#ifndef KAV_OSSERIALCOM_H
#define KAV_OSSERIALCOM_H

#include <cstdint>
#include <deque>
#include <string>

#include "kav_flags.h"
#include "kav_osmutex.h"
#include "kav_osthread.h"

namespace kav {

class kavOsSerialCom;

// Told after the port opened or closed: the port and the user data given to
// SetCallbacks. Runs on whichever thread opened or closed the port.
typedef void (*kavOsSerialComCallback)(kavOsSerialCom* port, void* userData);

// A serial port: a terminal device such as "/dev/ttyS0" or "/dev/ttyUSB0",
// opened exclusively in raw mode with reads that return at once.
//
//   kavOsSerialCom com(true);                       // reopen by itself after failures
//   com.Open("/dev/ttyUSB0", 9600, 8, 0, 0, 0);     // 9600 8N1, no flow control
//   com.Send(data, length);                         // paced at the line speed
//   int n = com.Receive(buffer, 64, 5, 500);        // gather up to 64 bytes for 500 ms
//
// Line settings: parity 0 none, 1 odd, 2 even, 3 mark, 4 space; stop bits 0
// one, 1 one and a half, 2 two; flow control 0 none, 1 hardware (RTS/CTS), 2
// software (XON/XOFF), any other value leaves the device's flow control as it
// was.
//
// With auto reconnect, a failed Open, Send or read closes the port and a
// background thread reopens it every second until it succeeds (a device that
// disappears is such a failure); a failure on the port that thread has just
// reopened, also inside its open notification, closes it and starts over.
// The owner constructs and destroys the object from one thread, never from a
// callback or notification; concurrent reads and writes must be serialised
// by the caller.
class kavOsSerialCom {
public:
    explicit kavOsSerialCom(bool autoReconnect);
    virtual ~kavOsSerialCom();

    kavOsSerialCom(const kavOsSerialCom&) = delete;
    kavOsSerialCom& operator=(const kavOsSerialCom&) = delete;

    // Appends the terminal devices that can be opened now (present, and not
    // in use by another program): 0, 7 for a null list, 2.
    static int GetSerialPorts(std::deque<std::string>* io_list);

    void SetCallbacks(void* userData, kavOsSerialComCallback onOpen, kavOsSerialComCallback onClose);

    // Closes any open port, then opens this one: 0 or 2. A failure leaves
    // the port closed.
    int Open(const std::string& port, const int& baudRate, const int& dataBits, const int& parity,
             const int& stopBits, const int& flowControl);
    int Close();
    bool IsOpen() const;
    bool IsAutoReconnect() const;
    // Bits on the line per character and characters per second, from the
    // last Open (the latter only for 300 ... 115200 baud, else unchanged).
    uint8_t GetFrameBits() const;
    uint32_t GetBytesPerSecond() const;
    // Milliseconds that byteCount characters take on the line (0 when the
    // speed is not known).
    unsigned int GetTransmitTime(unsigned int byteCount) const;

    // Writes all bytes, then waits the time they take on the line: the count
    // written, or -1.
    int Send(const void* data, const unsigned int& length);
    // What is waiting, up to length bytes, without waiting: the count (0
    // when nothing is there), or -1.
    int Receive(void* buffer, const int& length);
    // Gathers up to length bytes, sleeping sleepMs between reads, until all
    // came or timeOutMs passed since the first read: the count gathered, or
    // -1 when the port is not open.
    int Receive(void* buffer, const int& length, const unsigned int& sleepMs, const unsigned int& timeOutMs);
    // True when input is waiting, polling every ms / 10 for up to ms.
    bool IsReadyToReceive(unsigned int ms);
    // Empties both queues: 0, 2, or -1 when the port is not open.
    int Flush();
    // Reads and drops input until the line was quiet for timeOutMs: 0 or 2.
    int Flush(const unsigned int& sleepMs, const unsigned int& timeOutMs);

    // Not provided: each reports and returns 2.
    int SetDTR(bool level);
    int GetDTR(bool* level);
    int SetRTS(bool level);
    int GetRTS(bool* level);

protected:
    // Announced after every successful Close and Open, on the thread that
    // closed or opened the port; the kit's own versions print the name of
    // the port that was closed or opened.
    virtual void OnClosed();
    virtual void OnOpened();

    void on_reopen();
    void stop_reconnect();
    static void thread_reconnect(kavIOsThread* thread, void* userData);

private:
    // The descriptor and the port name of an open port; false after the
    // "Invalid handle" report when it is closed.
    bool open_handle(int* fd, std::string* port, const char* function) const;
    // The port that the running announcement is about: the one that was
    // opened or closed, whatever name the port holds by now.
    std::string announced_name() const;
    // Closes a descriptor that Open made but could not finish.
    void discard_handle();

    int m_handle;
    std::string m_port;
    int m_baudRate;
    int m_dataBits;
    int m_parity;
    int m_stopBits;
    int m_flowControl;
    bool m_autoReconnect;
    uint8_t m_frameBits;
    uint32_t m_bytesPerSecond;
    kavFlags m_state;
    mutable kavOsMutex m_mutex;
    kavOsThread* m_pThreadReconnect;
    kavOsSerialComCallback m_onOpen;
    kavOsSerialComCallback m_onClose;
    void* m_pUserData;
};

} // namespace kav

#endif
