/*
 * Cuts a file into rounds of whole lines, cuts a text into parts at line ends, and gathers output
 * in memory. RoundReader::Next appends blocks to held_, has CapLines shorten overlong lines in
 * them, and hands out a view up to the last line end; the unfinished line behind it waits for the
 * next call. SplitAtLineEnds and AfterLines return views into the text they are given and copy
 * nothing, so that text must outlive them. Both stream hooks of MemoryOutput end in Append, which
 * grows one block.
 */
#include "file_parts.h"

#include <cstring>
#include <new>

#include "database/base/text_file.h"

Result<bool> RoundReader::Next(std::string_view* round)
{
    // The round handed out last is erased only now, which is why its view lasts until this call.
    // The unfinished line moves to the front.
    held_.Erase(0, start_);
    start_ = 0;
    std::size_t searched = 0;  // the first bytes held, which hold no line end
    for (;;) {
        if (ended_) {
            // The rest goes out even without a line end. The next call then erases all of it and
            // returns false, as an empty file does at once.
            start_ = held_.size();
            *round = std::string_view(held_.data(), start_);
            return start_ > 0;
        }
        // With rounds of 100 bytes and 30 left over, one read makes 130. If the last line end is
        // at offset 119, 120 bytes go out and 10 stay.
        if (held_.size() >= roundBytes_) {
            // The round ends after the last line end held.
            const std::string_view fresh(held_.data() + searched, held_.size() - searched);
            const std::size_t lineEnd = fresh.rfind('\n');
            if (lineEnd != std::string_view::npos) {
                start_ = searched + lineEnd + 1;
                *round = std::string_view(held_.data(), start_);
                return true;
            }
            searched = held_.size();  // a line longer than a round: read on
        }
        const std::size_t before = held_.size();
        if (!held_.Resize(before + roundBytes_)) {
            return Failure{"out of memory", FailureKind::OutOfMemory};
        }
        const Result<std::size_t> got = ReadFully(fd_, held_.data() + before, roundBytes_);
        // Shrinks to what was really read, or to the old size after a failure, so that no
        // unwritten bytes pass for file content.
        held_.Resize(before + (got ? *got : 0));
        if (!got) {
            return got.Why();
        }
        // A short read is taken as the end. A file that ends exactly with a full block is found
        // out by the next read, which gets 0 bytes.
        ended_ = *got < roundBytes_;
        CapLines(before);
    }
}

void RoundReader::CapLines(std::size_t fresh)
{
    // Lines that ended before `fresh` were capped by earlier calls, so the work starts at the line
    // still running there.
    const std::size_t before = std::string_view(held_.data(), fresh).rfind('\n');
    std::size_t lineStart = before == std::string_view::npos ? 0 : before + 1;
    // A line end among the next kMaxLineBytes + 1 bytes ends every line
    // before it short enough: the search goes on after it, in strides.
    while (held_.size() - lineStart > kMaxLineBytes) {
        char* const start = held_.data() + lineStart;
        if (const void* last = ::memrchr(start, '\n', kMaxLineBytes + 1)) {
            lineStart = static_cast<std::size_t>(static_cast<const char*>(last) - held_.data()) + 1;
            dropping_ = false;
            continue;
        }
        cutLines_ += dropping_ ? 0 : 1;  // a line cut in an earlier read is counted once
        dropping_ = true;
        const std::size_t keep = lineStart + kMaxLineBytes;
        const auto* end =
            static_cast<const char*>(std::memchr(start + kMaxLineBytes, '\n', held_.size() - keep));
        const std::size_t lineEnd =
            end != nullptr ? static_cast<std::size_t>(end - held_.data()) : held_.size();
        // Removes the excess but keeps the line end, which moves to `keep`. Without a line end the
        // held line stays exactly kMaxLineBytes long and dropping_ stays set, so the next block's
        // bytes are cut from the same place.
        held_.Erase(keep, lineEnd - keep);
        if (end == nullptr) {
            return;
        }
        lineStart = keep + 1;
        dropping_ = false;
    }
}

std::vector<std::string_view> SplitAtLineEnds(std::string_view text, std::size_t parts)
{
    std::vector<std::string_view> cut;
    while (!text.empty()) {
        const std::size_t left = parts > cut.size() ? parts - cut.size() : 1;
        // Each part aims at an equal share of what is left: for 90 bytes in 3 parts the search
        // starts at 30, and if it ends the part at 40, the other 50 are shared as 25 each. A share
        // of 0 still takes a whole line, so no part is empty.
        std::size_t end = text.size() / left;
        if (left > 1 && end < text.size()) {
            const std::size_t lineEnd = text.find('\n', end);
            end = lineEnd == std::string_view::npos ? text.size() : lineEnd + 1;
        } else {
            end = text.size();
        }
        cut.push_back(text.substr(0, end));
        text.remove_prefix(end);
    }
    return cut;
}

std::string_view AfterLines(std::string_view text, std::size_t lines)
{
    for (; lines > 0 && !text.empty(); --lines) {
        const std::size_t lineEnd = text.find('\n');
        text.remove_prefix(lineEnd == std::string_view::npos ? text.size() : lineEnd + 1);
    }
    return text;
}

std::streambuf::int_type MemoryOutput::overflow(std::streambuf::int_type c)
{
    // Called with end-of-file there is no byte to store, and the result must still read as
    // success.
    if (Traits::eq_int_type(c, Traits::eof())) {
        return Traits::not_eof(c);
    }
    const char byte = Traits::to_char_type(c);
    return Append(&byte, 1) ? c : Traits::eof();
}

std::streamsize MemoryOutput::xsputn(const char* bytes, std::streamsize count)
{
    return Append(bytes, static_cast<std::size_t>(count)) ? count : 0;
}

bool MemoryOutput::Append(const char* bytes, std::size_t count)
{
    const std::size_t size = bytes_.size();
    if (!bytes_.Resize(size + count)) {
        return false;
    }
    // An empty view may have a null pointer, which memcpy must not get even for 0 bytes.
    if (count > 0) {
        std::memcpy(bytes_.data() + size, bytes, count);
    }
    return true;
}
