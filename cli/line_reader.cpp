/*
 * Cuts lines out of one buffer filled from a stream, without copying them. start_ <= scan_ <= end_
 * holds throughout: the pending line's beginning, how far it was searched, and the end of the
 * bytes held. Next takes a line once its end is found and otherwise calls Fill, which moves the
 * held bytes and so ends the life of earlier views.
 */
#include "line_reader.h"

#include <algorithm>
#include <cstring>

bool LineReader::Next(std::string_view* line)
{
    if (dropping_ && !DropRestOfLine()) {
        return false;
    }
    for (;;) {
        const std::size_t limit = std::min(end_, start_ + kMaxLineBytes + 1);  // a line end may be there
        if (const void* found = std::memchr(buffer_.data() + scan_, '\n', limit - std::min(scan_, limit))) {
            const auto at = static_cast<std::size_t>(static_cast<const char*>(found) - buffer_.data());
            *line = Take(at);
            start_ = scan_ = at + 1;
            return true;
        }
        if (end_ - start_ > kMaxLineBytes) {
            *line = Take(start_ + kMaxLineBytes);
            // The byte skipped was overwritten by Take's zero. It was no line end, since the
            // search above covered it, so dropping cannot swallow the following line.
            start_ = scan_ = start_ + kMaxLineBytes + 1;
            dropping_ = true;
            ++cutLines_;
            return true;
        }
        scan_ = end_;
        if (!Fill()) {
            if (start_ == end_ || in_.bad()) {
                return false;
            }
            // A last line without a line end can fill the buffer exactly, leaving no place for its
            // zero byte.
            if (end_ == buffer_.size()) {
                buffer_.push_back('\0');
            }
            *line = Take(end_);
            start_ = scan_ = end_;
            return true;
        }
    }
}

std::size_t LineReader::NextLines(std::string_view* lines, std::size_t most)
{
    if (most == 0 || !Next(&lines[0])) {
        return 0;
    }
    std::size_t count = 1;
    // Stops after a cut line, because dropping its rest may call Fill and move the lines already
    // given.
    while (count < most && !dropping_) {
        const std::size_t limit = std::min(end_, start_ + kMaxLineBytes + 1);
        const void* found = std::memchr(buffer_.data() + scan_, '\n', limit - std::min(scan_, limit));
        if (found == nullptr) {
            break;
        }
        const auto at = static_cast<std::size_t>(static_cast<const char*>(found) - buffer_.data());
        lines[count++] = Take(at);
        start_ = scan_ = at + 1;
    }
    return count;
}

bool LineReader::DropRestOfLine()
{
    for (;;) {
        if (const void* found = std::memchr(buffer_.data() + start_, '\n', end_ - start_)) {
            start_ = scan_ = static_cast<std::size_t>(static_cast<const char*>(found) - buffer_.data()) + 1;
            dropping_ = false;
            return true;
        }
        // Nothing held is needed, so Fill reuses the whole buffer and a line of any length adds no
        // memory.
        start_ = scan_ = end_;
        if (!Fill()) {
            return false;
        }
    }
}

bool LineReader::Fill()
{
    if (ended_ || !in_) {
        ended_ = true;
        return false;
    }
    std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
    end_ -= start_;
    scan_ -= start_;
    start_ = 0;
    // Full from the front with one unfinished line. As such a line holds at most kMaxLineBytes
    // here, the buffer grows from 64 KiB to 2 MiB at most.
    if (end_ == buffer_.size()) {
        buffer_.resize(2 * buffer_.size());
    }
    in_.read(buffer_.data() + end_, static_cast<std::streamsize>(buffer_.size() - end_));
    end_ += static_cast<std::size_t>(in_.gcount());
    // True even if nothing came: the short read has set the stream's failbit, so the next call
    // returns false.
    return true;
}

// The line [start_, end) with a CR before its end dropped; the byte at its
// end becomes its zero byte.
std::string_view LineReader::Take(std::size_t end)
{
    // The first test keeps an empty line from looking at the byte before it.
    if (end > start_ && buffer_[end - 1] == '\r') {
        --end;
    }
    buffer_[end] = '\0';
    return {buffer_.data() + start_, end - start_};
}
