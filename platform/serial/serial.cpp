/*
 * Drives a serial port through termios on a non-blocking descriptor, so that waiting happens in
 * poll against a deadline rather than inside read or write. Opening configures the line from the
 * stored settings; transfers then try the descriptor first and poll only when nothing moved. The
 * time left is recomputed on each round, so interruptions and partial transfers do not extend a
 * call. Time-outs show up as short counts, while system errors are thrown. A descriptor of -1
 * means closed.
 */
#include "serial/serial.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace serial {

namespace {

speed_t speedOf(uint32_t baud) {
    switch (baud) {
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 921600: return B921600;
    default: throw SerialException("unsupported baud rate " + std::to_string(baud));
    }
}

// Uses the monotonic clock, so setting the system time does not shift a deadline. For 2500 ms it
// adds 2 s and 500000000 ns; starting from 700000000 ns the sum is 1200000000, which carries to 3
// s and 200000000 ns.
struct timespec deadlineIn(uint32_t ms) {
    struct timespec t {};
    clock_gettime(CLOCK_MONOTONIC, &t);
    t.tv_sec += ms / 1000;
    t.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (t.tv_nsec >= 1000000000L) {
        t.tv_sec += 1;
        t.tv_nsec -= 1000000000L;
    }
    return t;
}

// Waits up to `ms` for input: the poll result, with its events in `revents`; a failed poll throws.
int pollInput(int fd, long ms, short *revents) {
    struct pollfd p {fd, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(ms));
    // An interrupted poll is not an error: it returns -1 with no events, and the callers go round
    // again with the time that is left.
    if (r < 0 && errno != EINTR) {
        throw IOException("poll: " + std::string(std::strerror(errno)), errno);
    }
    *revents = r > 0 ? p.revents : 0;
    return r;
}

}  // namespace

Serial::Serial(const std::string &port, uint32_t baudrate, Timeout timeout, bytesize_t bytesize, parity_t parity,
               stopbits_t stopbits, flowcontrol_t flowcontrol)
    : m_port(port), m_baudrate(baudrate), m_timeout(timeout), m_bytesize(bytesize), m_parity(parity),
      m_stopbits(stopbits), m_flowcontrol(flowcontrol) {
    if (!m_port.empty()) {
        open();
    }
}

Serial::~Serial() { close(); }

void Serial::open() {
    if (m_port.empty()) {
        throw SerialException("empty port name");
    }
    if (m_fd >= 0) {
        throw SerialException("port already open");
    }
    // O_NONBLOCK leaves all waiting to poll and its deadline. O_NOCTTY keeps the port from
    // becoming the process's controlling terminal.
    const int fd = ::open(m_port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        throw IOException("open " + m_port + ": " + std::strerror(errno), errno);
    }
    m_fd = fd;
    // configure works on m_fd, so the descriptor is stored first and taken back on failure. When
    // the constructor called open, the destructor will not run after a throw, so the descriptor
    // has to be closed here.
    try {
        configure();
    } catch (...) {
        ::close(m_fd);
        m_fd = -1;
        throw;
    }
}

void Serial::configure() {
    struct termios tio {};
    if (tcgetattr(m_fd, &tio) != 0) {
        throw IOException("tcgetattr " + m_port + ": " + std::strerror(errno), errno);
    }
    // Raw mode comes first because it also sets eight data bits and no parity; the chosen settings
    // below must override that.
    cfmakeraw(&tio);
    // CLOCAL ignores the modem control lines and CREAD enables the receiver.
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag &= ~CSIZE;
    switch (m_bytesize) {
    case fivebits: tio.c_cflag |= CS5; break;
    case sixbits: tio.c_cflag |= CS6; break;
    case sevenbits: tio.c_cflag |= CS7; break;
    case eightbits: tio.c_cflag |= CS8; break;
    }
    tio.c_cflag &= ~(PARENB | PARODD);
    if (m_parity == parity_odd) {
        tio.c_cflag |= PARENB | PARODD;
    } else if (m_parity == parity_even) {
        tio.c_cflag |= PARENB;
    }
    if (m_stopbits == stopbits_two) {
        tio.c_cflag |= CSTOPB;
    } else {
        tio.c_cflag &= ~CSTOPB;
    }
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    tio.c_cflag &= ~CRTSCTS;
    if (m_flowcontrol == flowcontrol_software) {
        tio.c_iflag |= IXON | IXOFF;
    } else if (m_flowcontrol == flowcontrol_hardware) {
        tio.c_cflag |= CRTSCTS;
    }
    // With both at zero a read does not wait for bytes. The read loops treat an empty result like
    // EAGAIN and go on to poll.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    // An unsupported rate throws here, before tcsetattr, so the port keeps its previous line
    // settings.
    const speed_t speed = speedOf(m_baudrate);
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
    if (tcsetattr(m_fd, TCSANOW, &tio) != 0) {
        throw IOException("tcsetattr " + m_port + ": " + std::strerror(errno), errno);
    }
}

bool Serial::isOpen() const { return m_fd >= 0; }

void Serial::close() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

void Serial::setPort(const std::string &port) { m_port = port; }
std::string Serial::getPort() const { return m_port; }
void Serial::setTimeout(const Timeout &timeout) { m_timeout = timeout; }
Timeout Serial::getTimeout() const { return m_timeout; }

void Serial::setBaudrate(uint32_t baudrate) {
    m_baudrate = baudrate;
    // An open port changes speed at once; for a closed one the rate is only stored until open. A
    // name given to setPort likewise takes effect at the next open.
    if (m_fd >= 0) {
        configure();
    }
}

uint32_t Serial::getBaudrate() const { return m_baudrate; }

size_t Serial::available() {
    if (m_fd < 0) {
        throw SerialException("port not open");
    }
    int count = 0;
    if (ioctl(m_fd, FIONREAD, &count) != 0) {
        throw IOException("FIONREAD: " + std::string(std::strerror(errno)), errno);
    }
    return count > 0 ? static_cast<size_t>(count) : 0;
}

// With the deadline at 10 s 100000000 ns and now at 9 s 900000000 ns, this gives 1000 - 800 = 200
// ms. The clamp to zero matters because poll takes a negative time-out as waiting for ever.
long Serial::remainingMs(const struct timespec &deadline) {
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long ms = (deadline.tv_sec - now.tv_sec) * 1000L + (deadline.tv_nsec - now.tv_nsec) / 1000000L;
    return ms > 0 ? ms : 0;
}

bool Serial::waitReadable() {
    if (m_fd < 0) {
        throw SerialException("port not open");
    }
    const struct timespec deadline = deadlineIn(m_timeout.read_timeout_constant);
    for (;;) {
        short revents = 0;
        const int r = pollInput(m_fd, remainingMs(deadline), &revents);
        if (r > 0 && (revents & POLLIN) != 0) {
            return true;
        }
        if (r == 0 || remainingMs(deadline) <= 0) {
            return false;
        }
        // Hang-up without data (the other side of a pseudo-terminal is closed): wait out the time-out as
        // readline does, instead of returning at once to a caller that loops on it.
        struct timespec pause {0, 10 * 1000000L};
        nanosleep(&pause, nullptr);
    }
}

// Reads before checking the deadline, so bytes already waiting are returned even with a zero
// time-out. It ends when the buffer is full, the time is up or the other side has hung up, and
// returns the count so far.
size_t Serial::read(uint8_t *buffer, size_t size) {
    if (m_fd < 0) {
        throw SerialException("port not open");
    }
    // One budget covers the whole call: a constant of 100 ms and a multiplier of 2 for 50 bytes
    // give 200 ms.
    const uint32_t total = m_timeout.read_timeout_constant + m_timeout.read_timeout_multiplier * size;
    const struct timespec deadline = deadlineIn(total);
    size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(m_fd, buffer + got, size - got);
        if (n > 0) {
            got += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            // A pseudo-terminal whose other side is gone reads EIO: nothing to read, not a broken port.
            if (errno == EIO) {
                break;
            }
            throw IOException("read: " + std::string(std::strerror(errno)), errno);
        }
        const long left = remainingMs(deadline);
        if (left <= 0) {
            break;
        }
        short revents = 0;
        const int r = pollInput(m_fd, left, &revents);
        if (r == 0) {
            break;
        }
        // A hang-up ends the read at once, but only when no input is left; with POLLIN also set,
        // the remaining bytes are drained first.
        if (r > 0 && (revents & (POLLHUP | POLLERR)) != 0 && (revents & POLLIN) == 0) {
            break;
        }
    }
    return got;
}

std::string Serial::read(size_t size) {
    std::string out(size, '\0');
    out.resize(read(reinterpret_cast<uint8_t *>(&out[0]), size));
    return out;
}

// Appends to line, and counts only what this call added: if line holds "ab" and "ok\n" arrives, it
// becomes "abok\n" and the result is 3. Without an eol in time, the partial text stays in line.
size_t Serial::readline(std::string &line, size_t size, const std::string &eol) {
    const size_t start = line.size();
    const struct timespec deadline = deadlineIn(m_timeout.read_timeout_constant);
    uint8_t byte = 0;
    while (line.size() - start < size) {
        // One byte at a time, so that nothing after eol is taken from the port and lost to the
        // next call.
        const ssize_t n = ::read(m_fd, &byte, 1);
        if (n == 1) {
            line.push_back(static_cast<char>(byte));
            // The length check keeps eol from matching across text that was in line before the
            // call. An empty eol never matches, so reading then goes on until size or the
            // time-out.
            if (!eol.empty() && line.size() - start >= eol.size() &&
                line.compare(line.size() - eol.size(), eol.size(), eol) == 0) {
                break;
            }
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR && errno != EIO) {
            throw IOException("read: " + std::string(std::strerror(errno)), errno);
        }
        const long left = remainingMs(deadline);
        if (left <= 0) {
            break;
        }
        short revents = 0;
        const int r = pollInput(m_fd, left, &revents);
        if (r == 0) {
            break;
        }
        if (r > 0 && (revents & POLLIN) == 0) {
            // Hang-up without data (the other side of a pseudo-terminal is closed): wait out the time-out.
            struct timespec pause {0, 10 * 1000000L};
            nanosleep(&pause, nullptr);
        }
    }
    return line.size() - start;
}

std::string Serial::readline(size_t size, const std::string &eol) {
    std::string line;
    readline(line, size, eol);
    return line;
}

// Keeps writing until all is accepted or the write time-out has passed, then returns the number of
// bytes taken. A result below size means the time ran out.
size_t Serial::write(const uint8_t *data, size_t size) {
    if (m_fd < 0) {
        throw SerialException("port not open");
    }
    const uint32_t total = m_timeout.write_timeout_constant + m_timeout.write_timeout_multiplier * size;
    const struct timespec deadline = deadlineIn(total);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(m_fd, data + done, size - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            throw IOException("write: " + std::string(std::strerror(errno)), errno);
        }
        const long left = remainingMs(deadline);
        if (left <= 0) {
            break;
        }
        struct pollfd p {m_fd, POLLOUT, 0};
        if (::poll(&p, 1, static_cast<int>(left)) == 0) {
            break;
        }
    }
    return done;
}

size_t Serial::write(const std::string &data) {
    return write(reinterpret_cast<const uint8_t *>(data.data()), data.size());
}

// Waits until written output has been transmitted, whereas flushInput and flushOutput discard what
// is queued. All three do nothing on a closed port.
void Serial::flush() {
    if (m_fd >= 0) {
        tcdrain(m_fd);
    }
}

void Serial::flushInput() {
    if (m_fd >= 0) {
        tcflush(m_fd, TCIFLUSH);
    }
}

void Serial::flushOutput() {
    if (m_fd >= 0) {
        tcflush(m_fd, TCOFLUSH);
    }
}

}  // namespace serial
