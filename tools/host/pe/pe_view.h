// A bounded, read-only view of bytes: the only way the PE reader looks at a
// file. Every read names an offset and a size and fails, never reads, when
// they do not fit; no arithmetic on file values can wrap past the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace korvhost {

class ByteView {
public:
    ByteView() = default;
    ByteView(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}

    std::size_t size() const { return size_; }

    // True when [offset, offset + length) lies inside the view.
    bool Fits(std::uint64_t offset, std::uint64_t length) const {
        return offset <= size_ && length <= size_ - offset;
    }

    template <typename T>
    bool Read(std::uint64_t offset, T* out) const {
        if (!Fits(offset, sizeof(T))) return false;
        std::memcpy(out, data_ + offset, sizeof(T));
        return true;
    }

    // The part [offset, offset + length), or false when it does not fit.
    bool Sub(std::uint64_t offset, std::uint64_t length, ByteView* out) const {
        if (!Fits(offset, length)) return false;
        *out = ByteView(data_ + offset, static_cast<std::size_t>(length));
        return true;
    }

    // A NUL-terminated string at `offset` of at most `max` characters; false
    // when it runs past the view or past `max` without its NUL.
    bool CString(std::uint64_t offset, std::size_t max, std::string* out) const {
        if (offset >= size_) return false;
        const std::size_t room = size_ - static_cast<std::size_t>(offset);
        const std::size_t limit = room < max + 1 ? room : max + 1;
        const auto* begin = data_ + offset;
        const void* nul = std::memchr(begin, 0, limit);
        if (nul == nullptr) return false;
        out->assign(reinterpret_cast<const char*>(begin), static_cast<const unsigned char*>(nul) - begin);
        return true;
    }

private:
    const unsigned char* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace korvhost
