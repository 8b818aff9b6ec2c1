// Standard input and output as streams over their file descriptors, with the
// error of a failed read or write kept, so that a command can tell the end of
// its input from a read error, and say why its output was lost.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>
#include <streambuf>

#include "text_sink.h"

// A buffer's bytes, left uninitialised: a page of it is touched only when
// the stream first uses it, so a run that reads or writes little pays for
// little (a page fault costs more than the rest of starting up).
class ByteBlock {
public:
    explicit ByteBlock(std::size_t size) : bytes_(new char[size]), size_(size) {}
    char* data() const { return bytes_.get(); }
    std::size_t size() const { return size_; }

private:
    std::unique_ptr<char[]> bytes_;
    std::size_t size_;
};

// Reads a file descriptor in large blocks. A read error ends the stream with
// the stream's badbit set; Error() then gives its errno.
class FdInputBuffer : public std::streambuf {
public:
    explicit FdInputBuffer(int fd, std::size_t size = 1 << 16) : fd_(fd), buffer_(size) {}

    int Error() const { return error_; }

protected:
    int_type underflow() override
    {
        if (gptr() < egptr()) {
            return traits_type::to_int_type(*gptr());
        }
        ssize_t got = 0;
        do {
            got = ::read(fd_, buffer_.data(), buffer_.size());
        } while (got < 0 && errno == EINTR);
        if (got < 0) {
            error_ = errno;
            throw ReadError();  // the stream catches it and sets badbit
        }
        if (got == 0) {
            return traits_type::eof();
        }
        setg(buffer_.data(), buffer_.data(), buffer_.data() + got);
        return traits_type::to_int_type(*gptr());
    }

    // A block at least as large as the buffer is read straight into place,
    // after what the buffer holds: the bytes are not copied twice.
    std::streamsize xsgetn(char_type* bytes, std::streamsize count) override
    {
        const std::streamsize held = std::min<std::streamsize>(count, egptr() - gptr());
        if (held > 0) {  // before the first read there is no buffer yet
            std::memcpy(bytes, gptr(), static_cast<std::size_t>(held));
            gbump(static_cast<int>(held));
        }
        std::streamsize done = held;
        if (static_cast<std::size_t>(count - done) < buffer_.size()) {
            return done + std::streambuf::xsgetn(bytes + done, count - done);
        }
        while (done < count) {
            const ssize_t got = ::read(fd_, bytes + done, static_cast<std::size_t>(count - done));
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                error_ = errno;
                throw ReadError();  // as in underflow
            }
            if (got == 0) {
                break;
            }
            done += got;
        }
        return done;
    }

private:
    struct ReadError {};

    int fd_;
    ByteBlock buffer_;
    int error_ = 0;
};

// Writes to a file descriptor through one buffer. A write error sets the
// stream's badbit; Error() then gives its errno.
class FdOutputBuffer : public std::streambuf {
public:
    explicit FdOutputBuffer(int fd, std::size_t size = 1 << 16) : fd_(fd), buffer_(size)
    {
        setp(buffer_.data(), buffer_.data() + buffer_.size());
    }
    FdOutputBuffer(const FdOutputBuffer&) = delete;
    FdOutputBuffer& operator=(const FdOutputBuffer&) = delete;

    int Error() const { return error_; }

protected:
    int_type overflow(int_type c) override
    {
        if (Flush() != 0) {
            return traits_type::eof();
        }
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }

    int sync() override { return Flush(); }

    // A block at least as large as the buffer goes straight to the file,
    // after what the buffer holds.
    std::streamsize xsputn(const char_type* bytes, std::streamsize count) override
    {
        if (static_cast<std::size_t>(count) < buffer_.size()) {
            return std::streambuf::xsputn(bytes, count);
        }
        if (Flush() != 0) {
            return 0;
        }
        error_ = WriteAll(fd_, bytes, static_cast<std::size_t>(count));
        return error_ == 0 ? count : 0;
    }

private:
    // Writes what the buffer holds; after an error nothing more is written.
    int Flush()
    {
        if (error_ == 0) {
            error_ = WriteAll(fd_, pbase(), static_cast<std::size_t>(pptr() - pbase()));
        }
        setp(buffer_.data(), buffer_.data() + buffer_.size());
        return error_ == 0 ? 0 : -1;
    }

    int fd_;
    ByteBlock buffer_;
    int error_ = 0;
};
