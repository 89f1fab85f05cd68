#pragma once
// The building blocks from which every record type is declared in one row:
// field descriptors (offset, width, how a constructor argument is stored),
// constant fields, reader checks, and the record bases that turn them into a
// constructor, a validating reader and typed access.
//
//   struct ServerStatsGetRequest
//       : Request<ServerStatsGetRequest, 0x3569e024, 41,
//                 Fields<U64<17>, U64<25>, U64<33>>> { ... };
//
// A constructor writes the whole image (head, fields, constants, zeros
// elsewhere) straight into one zero-filled allocation of the image size.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/utf8.hpp"
#include "fenk_protocol/entity/primitives/view.hpp"

namespace fenk_protocol::entity::primitives::layout {

using primitives::Byte;
using primitives::SharedBytes;
namespace le = primitives::le;
using string::FixedString;
using view::Check;
using view::ReaderSpec;
using view::RecordView;

// One step of building a record's default image over zero-filled bytes. The
// steps are plain data, so the default images of all record types are built
// by one function (detail::default_image) rather than one per type.
struct ImageStep {
  enum class Op : std::uint8_t {
    Constant,      // the low `width` bytes of `value`, least significant first
    Capabilities,  // a u64 `value`, and the capability set is logged
    Zero,          // `width` zero bytes (a field given its zero argument)
  };
  Op op;
  std::uint32_t offset;
  std::uint32_t width;
  std::uint64_t value;
};

namespace detail {
// Writes `text` as the image of a FixedString of `capacity` bytes at `p`: the
// content zero-padded to the capacity, then its u64 length. Out of line so
// that the builders of the many string fields share one copy of it.
void write_fixed_string(Byte* p, std::size_t capacity, std::string_view text) noexcept;

template <class T, std::size_t Off>
struct IntField {
  using arg = T;
  static constexpr std::size_t offset = Off;
  static constexpr std::size_t width = sizeof(T);
  static constexpr std::size_t CHECKS = 0;
  static constexpr ImageStep ZERO_STEP{ImageStep::Op::Zero, Off, sizeof(T), 0};
  static void write(Byte* image, T v) noexcept { le::store<T>(image + Off, v); }
  template <std::size_t M>
  static constexpr void append_check(std::array<Check, M>&, std::size_t&) {}
};
template <std::size_t Off, std::size_t N>
struct StrBase {
  static constexpr std::size_t offset = Off;
  static constexpr std::size_t width = N + 8;
  static constexpr std::size_t CHECKS = 1;
  // The empty text writes the whole string image: N zero bytes, length 0.
  static constexpr ImageStep ZERO_STEP{ImageStep::Op::Zero, Off, N + 8, 0};
  template <std::size_t M>
  static constexpr void append_check(std::array<Check, M>& out, std::size_t& i) {
    out[i++] = Check{Check::Op::StrFits, static_cast<std::uint32_t>(Off), N};
  }
};
}  // namespace detail

// Integer fields: the constructor argument is stored as given.
template <std::size_t Off> struct U8 : detail::IntField<std::uint8_t, Off> {};
template <std::size_t Off> struct U16 : detail::IntField<std::uint16_t, Off> {};
template <std::size_t Off> struct U32 : detail::IntField<std::uint32_t, Off> {};
template <std::size_t Off> struct U64 : detail::IntField<std::uint64_t, Off> {};
template <std::size_t Off> struct I64 : detail::IntField<std::int64_t, Off> {};

// A FixedString<N> written from text with try_from_str: a text longer than
// N bytes is stored as the empty string.
template <std::size_t Off, std::size_t N>
struct Str : detail::StrBase<Off, N> {
  using arg = std::string_view;
  static void write(Byte* image, std::string_view v) noexcept {
    detail::write_fixed_string(image + Off, N, v.size() <= N ? v : std::string_view{});
  }
};
// A FixedString<N> written from text with from_str_truncated.
template <std::size_t Off, std::size_t N>
struct StrCut : detail::StrBase<Off, N> {
  using arg = std::string_view;
  static void write(Byte* image, std::string_view v) noexcept {
    detail::write_fixed_string(image + Off, N, base::utf8::cut_at_boundary(v, N));
  }
};
// A FixedString<N> copied as the caller holds it (content and length).
template <std::size_t Off, std::size_t N>
struct FStr : detail::StrBase<Off, N> {
  using arg = const FixedString<N>&;
  static void write(Byte* image, const FixedString<N>& v) noexcept { v.write_to(image + Off); }
};
// A `Username` block (40 bytes): FixedString<28> holding the name with ASCII
// letters lower-cased (a name of more than 28 bytes is stored empty), then a
// u32 written 0. Names are checked by the features before they get here.
template <std::size_t Off>
struct Username : detail::StrBase<Off, 28> {
  using arg = std::string_view;
  static constexpr std::size_t width = 40;
  static void write(Byte* image, std::string_view v) noexcept {
    if (v.size() > 28) return;
    char lower[28];
    for (std::size_t i = 0; i < v.size(); ++i) {
      const char c = v[i];
      lower[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    detail::write_fixed_string(image + Off, 28, std::string_view(lower, v.size()));
  }
};
// N raw bytes (keys, signatures, identifier blocks); the first min(len, N)
// argument bytes are copied, the rest stay zero.
template <std::size_t Off, std::size_t N>
struct Raw {
  using arg = std::span<const Byte>;
  static constexpr std::size_t offset = Off;
  static constexpr std::size_t width = N;
  static constexpr std::size_t CHECKS = 0;
  // An empty argument writes nothing.
  static constexpr ImageStep ZERO_STEP{ImageStep::Op::Zero, Off, 0, 0};
  static void write(Byte* image, std::span<const Byte> v) noexcept {
    if (!v.empty()) std::memcpy(image + Off, v.data(), v.size() < N ? v.size() : N);
  }
  template <std::size_t M>
  static constexpr void append_check(std::array<Check, M>&, std::size_t&) {}
};

// A constant field of W bytes holding V (non-zero defaults, fixed values).
template <std::size_t Off, std::size_t W, std::uint64_t V>
struct Init {
  static_assert(W >= 1 && W <= 8);
  static constexpr std::size_t offset = Off;
  static constexpr std::size_t width = W;
  static constexpr std::uint64_t value = V;
  static constexpr ImageStep STEP{ImageStep::Op::Constant, Off, W, V};
  static void write(Byte* image) noexcept {
    for (std::size_t i = 0; i < W; ++i) image[Off + i] = static_cast<Byte>(V >> (8 * i));
  }
};

namespace detail {
// Logs the capability set a request advertises.
void log_capabilities(std::uint64_t capabilities);
}  // namespace detail

// The u64 `capabilities` field of the call requests: the client's media
// abilities, always 3 (bits 0 and 1); filling it is logged.
template <std::size_t Off>
struct Capabilities {
  static constexpr std::size_t offset = Off;
  static constexpr std::size_t width = 8;
  static constexpr std::uint64_t value = 3;
  static constexpr ImageStep STEP{ImageStep::Op::Capabilities, Off, 8, value};
  static void write(Byte* image) {
    le::store<std::uint64_t>(image + Off, value);
    detail::log_capabilities(value);
  }
};

// Named access to a field descriptor (FENK_FIELD): integers read and write
// their value; fixed strings read their text and are written from a
// FixedString of their capacity.
template <class F>
struct FieldAccess {
  using value_type = typename F::arg;
  static value_type get(const RecordView& v) noexcept { return v.template get<value_type>(F::offset); }
  static void set(RecordView& v, value_type x) { view::set<value_type>(v, F::offset, x); }
};
template <class F>
  requires(F::CHECKS == 1)  // the fixed-string descriptors
struct FieldAccess<F> {
  static constexpr std::size_t N = F::width - 8;
  using value_type = const FixedString<N>&;
  static std::string_view get(const RecordView& v) noexcept { return v.template str<N>(F::offset); }
  static void set(RecordView& v, const FixedString<N>& x) { view::set_str<N>(v, F::offset, x); }
};
// Raw byte blocks read as their bytes (empty when outside the record) and
// are written whole.
template <std::size_t Off, std::size_t N>
struct FieldAccess<Raw<Off, N>> {
  using value_type = std::span<const Byte>;
  static std::span<const Byte> get(const RecordView& v) noexcept { return v.raw(Off, N); }
  static void set(RecordView& v, std::span<const Byte> x) {
    view::set_bytes(v, Off, x.first(x.size() < N ? x.size() : N));
  }
};

// Reader checks.
template <std::size_t Off, std::uint8_t Max>
struct MaxU8 {
  static constexpr Check check{Check::Op::MaxU8, Off, Max};
};
template <std::size_t Off, std::uint8_t Mask>
struct NoBits {
  static constexpr Check check{Check::Op::NoBits, Off, Mask};
};
template <std::size_t Off>
struct ZeroU64 {
  static constexpr Check check{Check::Op::ZeroU64, Off, 0};
};
// A string field the reader checks without the type building it.
template <std::size_t Off, std::size_t N>
struct StrFits {
  static constexpr Check check{Check::Op::StrFits, Off, N};
};
// The reply status byte of a reply is at most 2.
using ReplyStatusMax2 = MaxU8<REPLY_STATUS_OFFSET, 2>;

template <class... F> struct Fields {};
template <class... I> struct Inits {};
template <class... C> struct Checks {};

// Reader length rule.
enum class Length : std::uint8_t { AtLeast, Exactly };

namespace detail {
template <class... F, class... C>
constexpr auto collect_checks(Fields<F...>, Checks<C...>) {
  constexpr std::size_t n = (F::CHECKS + ... + 0) + sizeof...(C);
  std::array<Check, n> out{};
  std::size_t i = 0;
  (F::template append_check<n>(out, i), ...);
  ((out[i++] = C::check), ...);
  return out;
}
void write_head(Byte* image, std::uint32_t tag) noexcept;
// A zero-filled unique buffer of `size` bytes, `capacity` reserved.
SharedBytes new_image(std::size_t size, std::size_t capacity = 0);
// The image of `size` bytes with its head, then `steps` in order.
RecordView default_image(std::uint32_t tag, std::size_t size, std::span<const ImageStep> steps);
// The same with a request header holding `request_id`, stored before the steps.
RecordView default_request_image(std::uint32_t tag, std::size_t size, std::uint64_t request_id,
                                 std::span<const ImageStep> steps);
}  // namespace detail

// Typed access shared by every record type; Self is the record type.
template <class Self>
class RecordBase {
 public:
  explicit RecordBase(RecordView view) : view_(std::move(view)) {}

  const RecordView& view() const noexcept { return view_; }
  RecordView& view() noexcept { return view_; }
  std::span<const Byte> bytes() const noexcept { return view_.bytes(); }
  const SharedBytes& shared() const noexcept { return view_.shared(); }
  std::size_t size() const noexcept { return view_.size(); }
  std::uint16_t version() const noexcept { return view_.version(); }
  std::uint32_t tag() const noexcept { return view_.tag(); }

  std::uint8_t u8(std::size_t off) const noexcept { return view_.u8(off); }
  std::uint16_t u16(std::size_t off) const noexcept { return view_.u16(off); }
  std::uint32_t u32(std::size_t off) const noexcept { return view_.u32(off); }
  std::uint64_t u64(std::size_t off) const noexcept { return view_.u64(off); }
  std::int64_t i64(std::size_t off) const noexcept { return view_.i64(off); }
  template <std::size_t N>
  std::string_view str(std::size_t off) const noexcept { return view_.template str<N>(off); }
  std::span<const Byte> raw(std::size_t off, std::size_t n) const noexcept { return view_.raw(off, n); }

  // Copy-on-write field stores.
  template <class T>
  void set(std::size_t off, T v) { view::set<T>(view_, off, v); }
  template <std::size_t N>
  void set_str(std::size_t off, const FixedString<N>& s) { view::set_str<N>(view_, off, s); }
  void set_raw(std::size_t off, std::span<const Byte> b) { view::set_bytes(view_, off, b); }

  // Validating reader: takes the bytes over, or releases them and returns
  // InvalidLayout.
  static base::Result<Self, ServiceErrorCode> parse(SharedBytes bytes) {
    if (bytes.null() || !view::accepts(bytes.bytes(), Self::reader_spec())) {
      return base::Err{ServiceErrorCode(ServiceErrorCode::InvalidLayout)};
    }
    return Self(RecordView(std::move(bytes)));
  }
  static base::Result<Self, ServiceErrorCode> parse(std::span<const Byte> bytes) {
    return parse(SharedBytes::copy_of(bytes));
  }
  // Wraps a view without checks (records already validated elsewhere).
  static Self wrap(RecordView v) { return Self(std::move(v)); }

  // The record `head` followed by `body` as its tail (theme documents, GIF
  // query text, message arenas): one buffer, reused when `head` holds it
  // alone. An earlier tail is replaced.
  static Self with_body(Self head, std::span<const Byte> body) {
    return Self(view::with_tail(std::move(head.view_), Self::SIZE, body));
  }
  static Self with_body(Self head, std::string_view text) {
    return with_body(std::move(head),
                     std::span<const Byte>(reinterpret_cast<const Byte*>(text.data()), text.size()));
  }
  // The tail after the fixed image (empty when there is none).
  std::span<const Byte> body() const noexcept { return view::tail(view_, Self::SIZE); }
  // Asks the cache for the record's buffer header (see SharedBytes::prefetch):
  // a queued trigger of the record releases its count there.
  void prefetch() const noexcept { view_.shared().prefetch(); }

  friend bool operator==(const RecordBase& a, const RecordBase& b) noexcept {
    return a.bytes().size() == b.bytes().size() &&
           std::memcmp(a.bytes().data(), b.bytes().data(), a.bytes().size()) == 0;
  }

 private:
  RecordView view_;
};

// Record kinds for the catalogue.
enum class Kind : std::uint8_t { Request, Push, Entity, State, View, Entry, Notice };

template <class Self, std::uint32_t TAG_, std::size_t SIZE_, class F = Fields<>, class I = Inits<>,
          class C = Checks<>, Length LEN = Length::AtLeast>
class Request;

// A request (and its reply): RequestHeader, payload from byte 17. new_ takes
// the request id, then the fields in declaration order.
template <class Self, std::uint32_t TAG_, std::size_t SIZE_, class... F, class... I, class... C,
          Length LEN>
class Request<Self, TAG_, SIZE_, Fields<F...>, Inits<I...>, Checks<C...>, LEN>
    : public RecordBase<Self> {
 public:
  static constexpr std::uint32_t TAG = TAG_;
  static constexpr std::size_t SIZE = SIZE_;
  static constexpr Kind KIND = Kind::Request;
  static_assert(((F::offset >= REQUEST_HEAD_SIZE && F::offset + F::width <= SIZE) && ...),
                "request fields lie in the payload");
  static_assert(((I::offset + I::width <= SIZE) && ...));

  using RecordBase<Self>::RecordBase;

  // Head stores (copy-on-write), for code that answers requests: the id the
  // reply is matched by and the service error code.
  void set_request_id(std::uint64_t id) { this->template set<std::uint64_t>(REQUEST_ID_OFFSET, id); }
  void set_error_code(std::uint16_t code) { this->template set<std::uint16_t>(ERROR_CODE_OFFSET, code); }

  static Self new_(std::uint64_t request_id, typename F::arg... args) {
    SharedBytes bytes = detail::new_image(SIZE);
    Byte* image = bytes.mutable_data();
    detail::write_head(image, TAG);
    le::store<std::uint64_t>(image + REQUEST_ID_OFFSET, request_id);
    (I::write(image), ...);
    (F::write(image, args), ...);
    return Self(RecordView(std::move(bytes)));
  }
  // What new_ writes when every argument is zero or empty: the constants,
  // then each field's zero.
  static constexpr std::array<ImageStep, sizeof...(I) + sizeof...(F)> DEFAULT_STEPS{I::STEP...,
                                                                                   F::ZERO_STEP...};
  // The record with every argument zero or empty (catalogue and tests).
  static Self zeroed(std::uint64_t request_id = 0) {
    return Self(detail::default_request_image(TAG, SIZE, request_id, DEFAULT_STEPS));
  }

  static constexpr auto CHECKS = detail::collect_checks(Fields<F...>{}, Checks<C...>{});
  static const ReaderSpec& reader_spec() {
    static constexpr ReaderSpec shape{Self::TYPE_NAME, TAG, SIZE, LEN == Length::Exactly, CHECKS};
    return shape;
  }
};

template <class Self, std::uint32_t TAG_, std::size_t SIZE_, Kind KIND_, class F = Fields<>,
          class I = Inits<>, class C = Checks<>, Length LEN = Length::AtLeast>
class Plain;

// Every other record: fields from byte 6. new_ takes the fields in
// declaration order; default_ is the record with every field at its start
// value (zero unless an Init says otherwise).
template <class Self, std::uint32_t TAG_, std::size_t SIZE_, Kind KIND_, class... F, class... I,
          class... C, Length LEN>
class Plain<Self, TAG_, SIZE_, KIND_, Fields<F...>, Inits<I...>, Checks<C...>, LEN>
    : public RecordBase<Self> {
 public:
  static constexpr std::uint32_t TAG = TAG_;
  static constexpr std::size_t SIZE = SIZE_;
  static constexpr Kind KIND = KIND_;
  static_assert(((F::offset >= HEAD_SIZE && F::offset + F::width <= SIZE) && ...),
                "fields lie inside the image");
  static_assert(((I::offset >= HEAD_SIZE && I::offset + I::width <= SIZE) && ...));

  using RecordBase<Self>::RecordBase;

  static Self new_(typename F::arg... args) {
    SharedBytes bytes = detail::new_image(SIZE);
    Byte* image = bytes.mutable_data();
    detail::write_head(image, TAG);
    (I::write(image), ...);
    (F::write(image, args), ...);
    return Self(RecordView(std::move(bytes)));
  }
  static constexpr std::array<ImageStep, sizeof...(I)> DEFAULT_STEPS{I::STEP...};
  static Self default_() { return Self(detail::default_image(TAG, SIZE, DEFAULT_STEPS)); }
  static Self zeroed(std::uint64_t = 0) { return default_(); }

  static constexpr auto CHECKS = detail::collect_checks(Fields<F...>{}, Checks<C...>{});
  static const ReaderSpec& reader_spec() {
    static constexpr ReaderSpec shape{Self::TYPE_NAME, TAG, SIZE, LEN == Length::Exactly, CHECKS};
    return shape;
  }
};

// A list-bearing state record: its own fields plus a block of 32 slots that
// each hold one Entry record.
template <class Self, class Base, std::size_t COUNT_OFF, std::size_t LIST_OFF, std::size_t SLOT,
          class Entry>
class WithSlots : public Base {
 public:
  static constexpr view::SlotLayout SLOTS{COUNT_OFF, LIST_OFF, SLOT};
  static_assert(Base::SIZE == LIST_OFF + 32 * SLOT, "slot block ends the record");
  using Base::Base;
  using EntryType = Entry;

  std::uint16_t entry_count() const noexcept { return this->u16(COUNT_OFF); }
  // The entries read before the first empty or invalid slot (at most 32).
  std::vector<Entry> entries() const {
    std::vector<Entry> out;
    for (auto& v : view::read_slots(this->view(), SLOTS, Entry::reader_spec())) {
      out.push_back(Entry::wrap(std::move(v)));
    }
    return out;
  }
  // Replaces the list with the first 32 entries.
  void set_entries(std::span<const Entry> list) {
    std::vector<RecordView> views;
    views.reserve(list.size() < 32 ? list.size() : 32);
    for (const auto& e : list) {
      if (views.size() == 32) break;
      views.push_back(e.view());
    }
    view::write_slots(this->view(), SLOTS, views);
  }
};

}  // namespace fenk_protocol::entity::primitives::layout
