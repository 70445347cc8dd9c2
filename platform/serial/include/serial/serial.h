// Stands in for the cross-platform serial-port library the board build links (class serial::Serial): only the
// calls the printer program makes, implemented with termios. Works on real ports and on pseudo-terminals.
// Errors are thrown as serial::SerialException / serial::IOException like the library does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>

namespace serial {

enum bytesize_t { fivebits = 5, sixbits = 6, sevenbits = 7, eightbits = 8 };
enum parity_t { parity_none = 0, parity_odd = 1, parity_even = 2 };
enum stopbits_t { stopbits_one = 1, stopbits_two = 2 };
enum flowcontrol_t { flowcontrol_none = 0, flowcontrol_software, flowcontrol_hardware };

struct Timeout {
    static Timeout simpleTimeout(uint32_t timeoutMs) { return Timeout(0, timeoutMs, 0, timeoutMs, 0); }
    explicit Timeout(uint32_t interByte = 0, uint32_t readConstant = 0, uint32_t readMultiplier = 0,
                     uint32_t writeConstant = 0, uint32_t writeMultiplier = 0)
        : inter_byte_timeout(interByte), read_timeout_constant(readConstant),
          read_timeout_multiplier(readMultiplier), write_timeout_constant(writeConstant),
          write_timeout_multiplier(writeMultiplier) {}
    uint32_t inter_byte_timeout;
    uint32_t read_timeout_constant;
    uint32_t read_timeout_multiplier;
    uint32_t write_timeout_constant;
    uint32_t write_timeout_multiplier;
};

class SerialException : public std::runtime_error {
public:
    explicit SerialException(const std::string &what) : std::runtime_error(what) {}
};

class IOException : public std::runtime_error {
public:
    IOException(const std::string &what, int err) : std::runtime_error(what), m_errno(err) {}
    int getErrorNumber() const { return m_errno; }

private:
    int m_errno;
};

class Serial {
public:
    // Opens the port at once when a name is given.
    explicit Serial(const std::string &port = "", uint32_t baudrate = 9600,
                    Timeout timeout = Timeout(), bytesize_t bytesize = eightbits, parity_t parity = parity_none,
                    stopbits_t stopbits = stopbits_one, flowcontrol_t flowcontrol = flowcontrol_none);
    virtual ~Serial();
    Serial(const Serial &) = delete;
    Serial &operator=(const Serial &) = delete;

    void open();
    bool isOpen() const;
    void close();

    void setPort(const std::string &port);
    std::string getPort() const;
    void setTimeout(const Timeout &timeout);
    Timeout getTimeout() const;
    void setBaudrate(uint32_t baudrate);
    uint32_t getBaudrate() const;

    size_t available();
    // Waits until the port is readable or the read time-out passed; true when readable.
    bool waitReadable();

    size_t read(uint8_t *buffer, size_t size);
    std::string read(size_t size = 1);
    // Reads up to and including eol, at most size bytes, within the read time-out.
    size_t readline(std::string &line, size_t size = 65536, const std::string &eol = "\n");
    std::string readline(size_t size = 65536, const std::string &eol = "\n");

    size_t write(const uint8_t *data, size_t size);
    size_t write(const std::string &data);

    void flush();
    void flushInput();
    void flushOutput();

private:
    void configure();
    // Milliseconds left of a deadline, never negative.
    static long remainingMs(const struct timespec &deadline);

    std::string m_port;
    uint32_t m_baudrate;
    Timeout m_timeout;
    bytesize_t m_bytesize;
    parity_t m_parity;
    stopbits_t m_stopbits;
    flowcontrol_t m_flowcontrol;
    int m_fd = -1;
};

}  // namespace serial
