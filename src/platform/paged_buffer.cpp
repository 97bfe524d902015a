#include "platform/paged_buffer.h"

#include <cerrno>
#include <cstring>
#include <sys/mman.h>
#include <utility>

#include "platform/files.h"

namespace vove::platform {

PagedBuffer::PagedBuffer(PagedBuffer&& other) noexcept
    : base_(std::exchange(other.base_, nullptr)),
      mapped_(std::exchange(other.mapped_, 0)),
      size_(std::exchange(other.size_, 0)),
      capacity_(other.capacity_) {}

PagedBuffer& PagedBuffer::operator=(PagedBuffer&& other) noexcept {
    if (this != &other) {
        release();
        base_ = std::exchange(other.base_, nullptr);
        mapped_ = std::exchange(other.mapped_, 0);
        size_ = std::exchange(other.size_, 0);
        capacity_ = other.capacity_;
    }
    return *this;
}

Status PagedBuffer::append(const char* data, std::size_t size) {
    if (size > capacity_ - size_) return fail("buffer capacity exceeded");
    if (size == 0) return {};
    if (base_ == nullptr) {
        // Address space only: MAP_NORESERVE commits nothing until written.
        void* at = ::mmap(nullptr, capacity_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                          -1, 0);
        if (at == MAP_FAILED) return fail(os_error(errno));
        base_ = static_cast<char*>(at);
        mapped_ = capacity_;
    }
    std::memcpy(base_ + size_, data, size);
    size_ += size;
    return {};
}

void PagedBuffer::release() {
    if (base_ != nullptr) ::munmap(base_, mapped_);
    base_ = nullptr;
    mapped_ = 0;
    size_ = 0;
}

void PagedBuffer::clear(std::size_t keep) {
    if (size_ > keep) release();
    size_ = 0;
}

void PagedBuffer::set_capacity(std::size_t capacity) {
    if (capacity == capacity_) return;
    release();
    capacity_ = capacity;
}

}  // namespace vove::platform
