// A stream's buffer as a writer's sink: a write it cannot take marks the
// stream bad, as the stream itself would.
#pragma once

#include <ios>
#include <ostream>

#include "text_sink.h"

class StreamSink final : public TextSink {
public:
    explicit StreamSink(std::ostream& out) : out_(out) {}
    void Take(const char* bytes, std::size_t size) override
    {
        const auto count = static_cast<std::streamsize>(size);
        if (out_.rdbuf()->sputn(bytes, count) != count) {
            out_.setstate(std::ios::badbit);
        }
    }

private:
    std::ostream& out_;
};
