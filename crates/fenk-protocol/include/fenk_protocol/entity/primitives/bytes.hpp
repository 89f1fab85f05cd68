#pragma once
// Little-endian loads and stores at arbitrary byte offsets, and the shared,
// reference-counted byte buffer that every protocol record lives in.
//
// Thread: a SharedBytes handle may be cloned and dropped on any thread (the
// count is atomic); the bytes are immutable while more than one handle holds
// them, so only a unique holder may write (see RecordView's copy-on-write).

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>

namespace fenk_protocol::entity::primitives {

using Byte = std::uint8_t;

static_assert(std::endian::native == std::endian::little,
              "records are stored with native little-endian loads");

namespace le {

// Loads a T from p (no alignment needed).
template <class T>
  requires std::is_trivially_copyable_v<T>
inline T load(const Byte* p) noexcept {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}

template <class T>
  requires std::is_trivially_copyable_v<T>
inline void store(Byte* p, T v) noexcept {
  std::memcpy(p, &v, sizeof(T));
}

}  // namespace le

// A shared immutable byte buffer: one allocation holding a small header and
// the bytes. Cloning shares it; the last handle frees it. A buffer that has
// exactly one holder may be written in place and grown. Every block is
// zero-filled with sodium_memzero, header included, before it is freed (also
// the old block of a grown buffer), so the copies that copy-on-write leaves
// behind hold no secret once gone.
class SharedBytes {
 public:
  // Where blocks come from and go back to: std::malloc and std::free unless
  // a test installs a counting upstream. `deallocate` gets the whole block
  // (header included) already zero-filled, with the size `allocate` was
  // asked for. An installed upstream must pass its blocks on to std::malloc
  // and std::free, so that blocks allocated before or after it was installed
  // stay valid. Any thread; `use_upstream({})` puts the default back.
  struct Upstream {
    void* (*allocate)(std::size_t bytes) = nullptr;
    void (*deallocate)(void* block, std::size_t bytes) noexcept = nullptr;
  };
  static void use_upstream(Upstream upstream) noexcept;

  SharedBytes() noexcept = default;
  SharedBytes(const SharedBytes& other) noexcept : h_(other.h_) { retain(); }
  SharedBytes(SharedBytes&& other) noexcept : h_(other.h_) { other.h_ = nullptr; }
  SharedBytes& operator=(const SharedBytes& other) noexcept {
    if (this != &other) {
      release();
      h_ = other.h_;
      retain();
    }
    return *this;
  }
  SharedBytes& operator=(SharedBytes&& other) noexcept {
    if (this != &other) {
      release();
      h_ = other.h_;
      other.h_ = nullptr;
    }
    return *this;
  }
  ~SharedBytes() { release(); }

  // A zero-filled buffer of `size` bytes with room to grow to `capacity`.
  // Allocation failure ends the process.
  static SharedBytes zeroed(std::size_t size, std::size_t capacity = 0);
  // A buffer holding a copy of `bytes`, with room for `capacity` bytes.
  static SharedBytes copy_of(std::span<const Byte> bytes, std::size_t capacity = 0);

  // True when the handle holds no buffer at all.
  bool null() const noexcept { return h_ == nullptr; }
  const Byte* data() const noexcept { return h_ ? payload(h_) : nullptr; }
  std::size_t size() const noexcept { return h_ ? h_->size : 0; }
  std::span<const Byte> bytes() const noexcept { return {data(), size()}; }
  // True when this handle is the buffer's only holder.
  bool unique() const noexcept { return h_ && h_->refs.load(std::memory_order_acquire) == 1; }
  // Asks the cache for the buffer's header (its count and length) ahead of
  // a clone or a read; no effect on the bytes, and nothing on a null handle.
  void prefetch() const noexcept {
    if (h_) __builtin_prefetch(h_, 1);
  }
  // Number of holders (for tests and diagnostics).
  std::uint32_t holders() const noexcept {
    return h_ ? h_->refs.load(std::memory_order_acquire) : 0;
  }

  // Writable bytes of a uniquely held buffer; a shared buffer is a broken
  // contract and stops the program.
  Byte* mutable_data();
  // Changes the length of a uniquely held buffer, growing its allocation when
  // needed (new bytes are zero). Stops the program when the buffer is shared.
  void resize_unique(std::size_t size);
  // Appends `bytes` to a uniquely held buffer (grown when needed). Stops the
  // program when the buffer is shared.
  void append_unique(std::span<const Byte> bytes);

 private:
  struct alignas(16) Header {
    std::atomic<std::uint32_t> refs;
    std::size_t size;
    std::size_t capacity;
  };
  static Byte* payload(Header* h) noexcept { return reinterpret_cast<Byte*>(h + 1); }
  static const Byte* payload(const Header* h) noexcept {
    return reinterpret_cast<const Byte*>(h + 1);
  }
  void retain() noexcept {
    if (h_) h_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  void release() noexcept {
    if (h_ != nullptr) release_held();
  }
  void release_held() noexcept;
  static Header* allocate_block(std::size_t size, std::size_t capacity);
  static void free_block(Header* h) noexcept;
  // Grows a unique buffer's length to `size`, leaving new bytes unset.
  void grow_uninitialised(std::size_t size);

  Header* h_ = nullptr;
};

}  // namespace fenk_protocol::entity::primitives
