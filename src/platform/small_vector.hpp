// A vector that keeps its first N elements inside itself. The lists a rule hands back (its
// findings, a verdict's ids) hold one or two elements nearly always; as std::vector each cost an
// allocation and a release per matched rule, as much as a short search.
//
// For trivially copyable elements only: they are copied as bytes and never destroyed.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>
#include <type_traits>

namespace vorelin::platform {

// Elements live in `inline_` until more than N are needed, then in one heap block that `data_`
// points to; readers go through `data_` and never ask which. Growth runs through `grow`, while
// `release` and `take` hand the block over, so a block has one owner at a time. `size_ <=
// capacity_` holds throughout, and capacity falls back to N only when the block is released or
// moved away.
template <class T, std::size_t N>
class SmallVector {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
    // `grow` uses the plain `operator new`, which guarantees no more alignment than this.
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
    static_assert(N > 0);

public:
    using value_type = T;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = T&;
    using const_reference = const T&;
    using pointer = T*;
    using const_pointer = const T*;
    using iterator = T*;
    using const_iterator = const T*;

    SmallVector() noexcept = default;
    SmallVector(std::initializer_list<T> items) { append(items.begin(), items.size()); }
    SmallVector(const SmallVector& other) { append(other.data(), other.size()); }
    // Can be noexcept because `take` never allocates. Pointers to inline elements don't follow the
    // move; those into a heap block do.
    SmallVector(SmallVector&& other) noexcept { take(other); }
    SmallVector& operator=(const SmallVector& other) {
        if (this != &other) {
            // Dropping the old elements first keeps `grow` from copying them; a heap block that is
            // large enough is reused.
            size_ = 0;
            append(other.data(), other.size());
        }
        return *this;
    }
    SmallVector& operator=(SmallVector&& other) noexcept {
        // On self-move, `release` would free the very elements that `take` is about to read.
        if (this != &other) {
            release();
            take(other);
        }
        return *this;
    }
    ~SmallVector() { release(); }

    T* data() noexcept { return data_; }
    const T* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    std::size_t capacity() const noexcept { return capacity_; }
    bool empty() const noexcept { return size_ == 0; }

    T* begin() noexcept { return data_; }
    T* end() noexcept { return data_ + size_; }
    const T* begin() const noexcept { return data_; }
    const T* end() const noexcept { return data_ + size_; }

    T& operator[](std::size_t i) noexcept { return data_[i]; }
    const T& operator[](std::size_t i) const noexcept { return data_[i]; }
    T& front() noexcept { return data_[0]; }
    const T& front() const noexcept { return data_[0]; }
    // Needs a non-empty vector: at size 0 the index wraps around.
    T& back() noexcept { return data_[size_ - 1]; }
    const T& back() const noexcept { return data_[size_ - 1]; }

    void reserve(std::size_t n) {
        if (n > capacity_) grow(n);
    }
    void push_back(const T& value) {
        if (size_ == capacity_) {
            const T copy = value;  // `value` may be an element of this vector
            grow(capacity_ * 2);
            std::construct_at(data_ + size_++, copy);
            return;
        }
        std::construct_at(data_ + size_++, value);
    }
    template <class... Args>
    T& emplace_back(Args&&... args) {
        push_back(T{std::forward<Args>(args)...});
        return back();
    }
    // Keeps the capacity, so refilling does not allocate again.
    void clear() noexcept { size_ = 0; }

    friend bool operator==(const SmallVector& a, const SmallVector& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

private:
    T* inline_data() noexcept { return reinterpret_cast<T*>(inline_); }
    // Compares with this object's own buffer, so `data_` must never be copied from a vector whose
    // elements are inline.
    bool on_heap() const noexcept { return data_ != reinterpret_cast<const T*>(inline_); }

    void append(const T* items, std::size_t count) {
        reserve(size_ + count);
        if (count != 0) std::memcpy(static_cast<void*>(data_ + size_), items, count * sizeof(T));
        size_ += count;
    }
    void grow(std::size_t wanted) {
        // At least doubles, so repeated appends stay cheap: with capacity 2, `reserve(3)` gives 4
        // and `reserve(10)` gives 10.
        const std::size_t capacity = std::max(wanted, capacity_ * 2);
        T* bigger = static_cast<T*>(::operator new(capacity * sizeof(T)));
        if (size_ != 0) std::memcpy(static_cast<void*>(bigger), data_, size_ * sizeof(T));
        // Only after the copy, since this frees the old block. It leaves `size_` alone, so the
        // count still fits the new block.
        release();
        data_ = bigger;
        capacity_ = capacity;
    }
    void release() noexcept {
        if (on_heap()) ::operator delete(data_);
        data_ = inline_data();
        capacity_ = N;
    }
    // Takes `other`'s elements, leaving it empty; this vector holds nothing on the heap.
    void take(SmallVector& other) noexcept {
        if (other.on_heap()) {
            data_ = other.data_;
            capacity_ = other.capacity_;
            other.data_ = other.inline_data();
            other.capacity_ = N;
        } else if (other.size_ != 0) {
            // Inline elements have to be copied, as their storage belongs to `other`; at most N of
            // them, so they fit here.
            std::memcpy(static_cast<void*>(data_), other.data_, other.size_ * sizeof(T));
        }
        size_ = other.size_;
        other.size_ = 0;
    }

    T* data_ = inline_data();
    std::size_t size_ = 0;
    std::size_t capacity_ = N;
    // Left uninitialised: only the first `size_` elements may be read.
    alignas(T) unsigned char inline_[N * sizeof(T)];
};

}  // namespace vorelin::platform
