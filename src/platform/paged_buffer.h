#pragma once
// A byte buffer of fixed capacity whose memory comes straight from the
// kernel: the capacity is reserved as address space only, pages count once
// written, nothing is copied as it fills (no doubling), and release() hands
// every page back at once (heap memory of this size would stay with the
// allocator after it is freed).
//
//   PagedBuffer line(limit);
//   VOVE_CHECK(line.append(bytes, n));   // "buffer capacity exceeded" past the limit
//   use(line.view());
//   line.release();

#include <cstddef>
#include <string_view>

#include "util/error.h"

namespace vove::platform {

class PagedBuffer {
public:
    PagedBuffer() = default;
    explicit PagedBuffer(std::size_t capacity) : capacity_(capacity) {}
    ~PagedBuffer() { release(); }
    PagedBuffer(PagedBuffer&& other) noexcept;
    PagedBuffer& operator=(PagedBuffer&& other) noexcept;
    PagedBuffer(const PagedBuffer&) = delete;
    PagedBuffer& operator=(const PagedBuffer&) = delete;

    // Appends; the first append reserves the capacity. Fails when the bytes
    // would pass the capacity (nothing appended) or no address space is left.
    Status append(const char* data, std::size_t size);
    std::string_view view() const { return {base_, size_}; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::size_t capacity() const { return capacity_; }
    // Whether address space (and the pages written in it) is held.
    bool holds_pages() const { return base_ != nullptr; }
    // Forgets the bytes and gives every page back; the next append reserves
    // anew.
    void release();
    // Forgets the bytes, keeping the pages when no more than `keep` bytes
    // were held (a buffer that mostly holds short texts is not mapped anew
    // for each), else releasing them.
    void clear(std::size_t keep);
    void set_capacity(std::size_t capacity);

private:
    char* base_ = nullptr;
    std::size_t mapped_ = 0;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace vove::platform
