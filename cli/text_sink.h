// Where a writer's text goes: a stream, or a file descriptor written
// directly.
#pragma once

#include <cstddef>

// Writes all of `size` bytes to `fd`, again after an interrupted or partial
// write: 0, or the errno of the write that failed.
int WriteAll(int fd, const char* bytes, std::size_t size);

class TextSink {
public:
    // Takes all of `size` bytes, or keeps why it could not.
    virtual void Take(const char* bytes, std::size_t size) = 0;

protected:
    ~TextSink() = default;
};

// A file descriptor, written until every byte is out. Error() gives the
// errno of a write that failed, 0 while none has; after one, nothing more is
// written.
class FdSink final : public TextSink {
public:
    explicit FdSink(int fd) : fd_(fd) {}
    void Take(const char* bytes, std::size_t size) override;
    int Error() const { return error_; }

private:
    int fd_;
    int error_ = 0;
};
