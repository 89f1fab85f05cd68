// Character-level scanners of the markdown grammar: references to
// characters, escapes, HTML tags, autolinks, Unicode classes and label
// normalisation.
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "base/utf8.hpp"
#include "widgets/markdown/document.hpp"

namespace vorla_framework::widgets::markdown::detail {
namespace {

// One table row. The value is copied by its stored length, so appending it does not depend on a
// terminator.
struct NamedEntity {
  std::string_view name;
  const char* value;
  size_t length;
};

// Rows must be sorted by name in string_view byte order, upper case before lower, because
// scan_entity finds them by binary search.
constexpr NamedEntity NAMED_ENTITIES[] = {
#include "markdown_entities.inc"
};

bool is_hex(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Needs a character that is_hex accepts, since the last branch treats everything left over as A to
// F.
int hex_value(char c) {
  if (is_ascii_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
bool is_alnum(char c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
bool is_tag_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Only the text is lowered, so word must be given in lower case. A pos past the end counts as no
// text left, which keeps the subtraction from wrapping.
bool starts_with_ci(std::string_view s, size_t pos, std::string_view word) {
  if (s.size() - std::min(pos, s.size()) < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    if (lower(s[pos + i]) != word[i]) return false;
  }
  return true;
}

size_t find_from(std::string_view s, size_t pos, std::string_view what) {
  return pos > s.size() ? std::string_view::npos : s.find(what, pos);
}

// [A-Za-z][A-Za-z0-9-]*
size_t scan_tag_name(std::string_view s, size_t pos) {
  if (pos >= s.size() || !is_ascii_alpha(s[pos])) return 0;
  size_t i = pos + 1;
  while (i < s.size() && (is_alnum(s[i]) || s[i] == '-')) ++i;
  return i - pos;
}

size_t skip_tag_space(std::string_view s, size_t i) {
  while (i < s.size() && is_tag_space(s[i])) ++i;
  return i;
}

// Returns the tag's length including both angle brackets, or 0 when the text is no complete tag.
// Each pass of the loop takes one attribute.
size_t scan_open_tag(std::string_view s, size_t pos) {
  // s[pos] == '<'
  const size_t name = scan_tag_name(s, pos + 1);
  if (name == 0) return 0;
  size_t i = pos + 1 + name;
  for (;;) {
    const size_t ws = skip_tag_space(s, i);
    // An attribute needs whitespace before it. Without any, the loop ends and only an optional
    // slash and '>' may follow, so <a b="1"c> is rejected at the c.
    if (ws == i || ws >= s.size()) {
      i = ws;
      break;
    }
    const char c = s[ws];
    if (!(is_ascii_alpha(c) || c == '_' || c == ':')) {
      i = ws;
      break;
    }
    size_t j = ws + 1;
    while (j < s.size() && (is_alnum(s[j]) || s[j] == ':' || s[j] == '.' || s[j] == '_' || s[j] == '-')) ++j;
    // Stay right after the name, before any spaces. If no '=' follows, as in <a b c>, the next
    // pass must still see the space that separates b from c.
    i = j;
    // An optional value.
    size_t k = skip_tag_space(s, j);
    if (k < s.size() && s[k] == '=') {
      k = skip_tag_space(s, k + 1);
      if (k >= s.size()) return 0;
      const char q = s[k];
      if (q == '"' || q == '\'') {
        // A quoted value runs to the same quote and may hold '>' or line breaks, so <a b="x>y"> is
        // one tag of 11 characters.
        const size_t close = s.find(q, k + 1);
        if (close == std::string_view::npos) return 0;
        i = close + 1;
      } else {
        size_t v = k;
        while (v < s.size()) {
          const char u = s[v];
          // The cast matters where char is signed: bytes of multi-byte characters would be
          // negative, compare below 0x20 and end the value early.
          if (u == '"' || u == '\'' || u == '=' || u == '<' || u == '>' || u == '`' ||
              static_cast<unsigned char>(u) <= 0x20) {
            break;
          }
          ++v;
        }
        if (v == k) return 0;
        i = v;
      }
    }
  }
  if (i < s.size() && s[i] == '/') ++i;
  if (i < s.size() && s[i] == '>') return i + 1 - pos;
  return 0;
}

// Takes spaces after the name but no attributes: </b > gives 5, </b x> gives 0.
size_t scan_closing_tag(std::string_view s, size_t pos) {
  // s[pos] == '<', s[pos + 1] == '/'
  const size_t name = scan_tag_name(s, pos + 2);
  if (name == 0) return 0;
  const size_t i = skip_tag_space(s, pos + 2 + name);
  if (i < s.size() && s[i] == '>') return i + 1 - pos;
  return 0;
}

// Names are in lower case because html_block_start lowers the tag before its search. The array
// size has to follow the list, or spare entries become empty names.
constexpr std::array<std::string_view, 62> BLOCK_TAG_NAMES = {
    "address", "article", "aside", "base", "basefont", "blockquote", "body", "caption", "center",
    "col", "colgroup", "dd", "details", "dialog", "dir", "div", "dl", "dt", "fieldset", "figcaption",
    "figure", "footer", "form", "frame", "frameset", "h1", "h2", "h3", "h4", "h5", "h6", "head",
    "header", "hr", "html", "iframe", "legend", "li", "link", "main", "menu", "menuitem", "nav",
    "noframes", "ol", "optgroup", "option", "p", "param", "search", "section", "summary", "table",
    "tbody", "td", "tfoot", "th", "thead", "title", "tr", "track", "ul"};

}  // namespace

char32_t decode_utf8(std::string_view s, size_t pos, size_t& length) {
  if (const auto decoded = base::utf8::decode_first(s.substr(pos))) {
    length = decoded->length;
    return decoded->code_point;
  }
  // Undecodable input still reports one byte, so a caller that advances by length keeps moving.
  length = 1;
  return 0xFFFD;
}

// Decodes the character that ends just before pos, which must be at least 1. It steps back over
// continuation bytes, at most four bytes in all, then decodes forwards.
char32_t decode_utf8_before(std::string_view s, size_t pos) {
  size_t start = pos - 1;
  while (start > 0 && pos - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  size_t length = 0;
  const char32_t c = decode_utf8(s, start, length);
  // The decoded character must end exactly at pos. For 'a' followed by a stray 0x80 and pos 2,
  // decoding starts at the 'a' and covers one byte, so the result is U+FFFD and not 'a'.
  return start + length == pos ? c : 0xFFFD;
}

bool is_unicode_whitespace(char32_t c) {
  if (c < 0x80) return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
  return u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

// Symbols count as well as punctuation, so a currency sign such as the euro is included. The ASCII
// ranges are the same as in is_escapable.
bool is_unicode_punctuation(char32_t c) {
  if (c < 0x80) {
    return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
           (c >= 0x7B && c <= 0x7E);
  }
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_DASH_PUNCTUATION:
    case U_START_PUNCTUATION:
    case U_END_PUNCTUATION:
    case U_CONNECTOR_PUNCTUATION:
    case U_OTHER_PUNCTUATION:
    case U_INITIAL_PUNCTUATION:
    case U_FINAL_PUNCTUATION:
    case U_MATH_SYMBOL:
    case U_CURRENCY_SYMBOL:
    case U_MODIFIER_SYMBOL:
    case U_OTHER_SYMBOL:
      return true;
    default:
      return false;
  }
}

bool is_escapable(unsigned char c) {
  return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
         (c >= 0x7B && c <= 0x7E);
}

// Returns the length of the reference at pos, or 0. Text is appended to out only on success, so
// after 0 the caller can emit the '&' itself.
size_t scan_entity(std::string_view s, size_t pos, std::string& out) {
  if (pos + 2 >= s.size() || s[pos] != '&') return 0;
  size_t i = pos + 1;
  if (s[i] == '#') {
    ++i;
    uint32_t value = 0;
    size_t digits = 0;
    if (i < s.size() && (s[i] == 'x' || s[i] == 'X')) {
      ++i;
      // Reads one digit beyond the limit of six so that a longer number is seen and refused. Seven
      // hex digits still fit in 32 bits, and so do the eight decimal digits read below.
      while (i < s.size() && is_hex(s[i]) && digits < 7) {
        value = value * 16 + static_cast<uint32_t>(hex_value(s[i]));
        ++i;
        ++digits;
      }
      if (digits == 0 || digits > 6) return 0;
    } else {
      while (i < s.size() && is_ascii_digit(s[i]) && digits < 8) {
        value = value * 10 + static_cast<uint32_t>(s[i] - '0');
        ++i;
        ++digits;
      }
      if (digits == 0 || digits > 7) return 0;
    }
    if (i >= s.size() || s[i] != ';') return 0;
    // Zero, surrogates and values above the Unicode range still match but become the replacement
    // character: &#0; appends U+FFFD and returns 4.
    if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) value = 0xFFFD;
    base::utf8::append(out, value);
    return i + 1 - pos;
  }
  if (!is_ascii_alpha(s[i])) return 0;
  const size_t name_start = i;
  while (i < s.size() && is_alnum(s[i]) && i - name_start < 33) ++i;
  // The loop stops at 33 characters, so an overlong name is refused here without being read to its
  // end.
  if (i >= s.size() || s[i] != ';' || i - name_start < 2 || i - name_start > 32) return 0;
  const std::string_view name = s.substr(name_start, i - name_start);
  const auto* found = std::lower_bound(std::begin(NAMED_ENTITIES), std::end(NAMED_ENTITIES), name,
                                       [](const NamedEntity& e, std::string_view n) { return e.name < n; });
  if (found == std::end(NAMED_ENTITIES) || found->name != name) return 0;
  out.append(found->value, found->length);
  return i + 1 - pos;
}

// A single pass whose output is not scanned again: &amp;lt; becomes &lt; and stays so. A backslash
// before anything not escapable is kept.
std::string unescape(std::string_view s) {
  std::string out;
  if (s.find_first_of("\\&") == std::string_view::npos) return std::string(s);
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    // Tested before the '&' branch so that an escaped ampersand starts no reference: \&amp; yields
    // &amp; as plain text.
    if (s[i] == '\\' && i + 1 < s.size() && is_escapable(static_cast<unsigned char>(s[i + 1]))) {
      out.push_back(s[i + 1]);
      i += 2;
    } else if (s[i] == '&') {
      const size_t n = scan_entity(s, i, out);
      if (n == 0) {
        out.push_back('&');
        ++i;
      } else {
        i += n;
      }
    } else {
      out.push_back(s[i]);
      ++i;
    }
  }
  return out;
}

std::string normalize_label(std::string_view label) {
  std::string collapsed;
  collapsed.reserve(label.size());
  bool ascii = true;
  bool pending_space = false;
  for (const char c : label) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      // A space is only noted here and written before the next visible character. Leading and
      // trailing whitespace therefore vanish, and "  Foo \n BAR " becomes "foo bar".
      pending_space = !collapsed.empty();
      continue;
    }
    if (pending_space) collapsed.push_back(' ');
    pending_space = false;
    if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
    collapsed.push_back(ascii ? lower(c) : c);
  }
  // Pure ASCII labels are already lowered and skip ICU. Otherwise full case folding covers the
  // whole label, including what was copied unchanged after the first non-ASCII byte.
  if (ascii) return collapsed;
  std::string folded;
  icu::UnicodeString::fromUTF8(collapsed).foldCase().toUTF8String(folded);
  return folded;
}

namespace {

// The first `what` at or after pos, through the memo's slot.
size_t find_memo(std::string_view s, size_t pos, std::string_view what, HtmlScanMemo& memo, size_t slot) {
  size_t& from = memo.from[slot];
  size_t& found = memo.found[slot];
  // A result stays valid for later positions up to the match: a search from 4 that found 20 also
  // answers 10, but not 21. A failed search answers every later position, which avoids rescanning
  // the tail for each unclosed opener. The text is not part of the key, so a memo must serve one
  // text only, and each slot one search string.
  if (from != HtmlScanMemo::UNSET && from <= pos && (found == std::string_view::npos || found >= pos)) return found;
  from = pos;
  found = find_from(s, pos, what);
  return found;
}

}  // namespace

size_t scan_html_tag(std::string_view s, size_t pos, HtmlScanMemo& memo) {
  if (pos + 1 >= s.size() || s[pos] != '<') return 0;
  const char c = s[pos + 1];
  if (is_ascii_alpha(c)) return scan_open_tag(s, pos);
  if (c == '/') return scan_closing_tag(s, pos);
  if (c == '?') {
    const size_t close = find_memo(s, pos + 2, "?>", memo, 0);
    return close == std::string_view::npos ? 0 : close + 2 - pos;
  }
  if (c == '!') {
    // The first substr needs pos within the text, which the check at the top ensures. The second
    // clamps at the end, so short input simply compares unequal.
    if (s.substr(pos).substr(0, 4) == "<!--") {
      // These two short comments reuse the opener's dashes, and the search from pos + 4 would miss
      // their end.
      if (s.substr(pos).substr(0, 5) == "<!-->") return 5;
      if (s.substr(pos).substr(0, 6) == "<!--->") return 6;
      const size_t close = find_memo(s, pos + 4, "-->", memo, 1);
      return close == std::string_view::npos ? 0 : close + 3 - pos;
    }
    if (s.substr(pos).substr(0, 9) == "<![CDATA[") {
      const size_t close = find_memo(s, pos + 9, "]]>", memo, 2);
      return close == std::string_view::npos ? 0 : close + 3 - pos;
    }
    if (pos + 2 < s.size() && is_ascii_alpha(s[pos + 2])) {
      const size_t close = find_memo(s, pos + 3, ">", memo, 3);
      return close == std::string_view::npos ? 0 : close + 1 - pos;
    }
  }
  return 0;
}

// Leaves out comments, instructions and declarations, so it needs no memo.
size_t scan_open_or_closing_tag(std::string_view s, size_t pos) {
  if (pos + 1 >= s.size() || s[pos] != '<') return 0;
  if (is_ascii_alpha(s[pos + 1])) return scan_open_tag(s, pos);
  if (s[pos + 1] == '/') return scan_closing_tag(s, pos);
  return 0;
}

// Returns the kind of HTML block the line opens, 1 to 7, or 0. The '<' must come first, so an
// indented line gives 0. The kind is what html_block_ends expects later.
int html_block_start(std::string_view line, bool allow_seven) {
  if (line.size() < 2 || line[0] != '<') return 0;
  for (const std::string_view name : {"script", "pre", "textarea", "style"}) {
    if (starts_with_ci(line, 1, name)) {
      const size_t after = 1 + name.size();
      // The name must end here, so <pre> is kind 1 but <prefix> is not.
      if (after == line.size() || is_tag_space(line[after]) || line[after] == '>') return 1;
    }
  }
  if (line.substr(0, 4) == "<!--") return 2;
  if (line[1] == '?') return 3;
  if (line.size() >= 3 && line[1] == '!' && is_ascii_alpha(line[2])) return 4;
  if (line.substr(0, 9) == "<![CDATA[") return 5;
  {
    const size_t start = line[1] == '/' ? 2 : 1;
    size_t end = start;
    while (end < line.size() && is_alnum(line[end])) ++end;
    if (end > start) {
      std::string name;
      for (size_t i = start; i < end; ++i) name.push_back(lower(line[i]));
      const bool known = std::find(BLOCK_TAG_NAMES.begin(), BLOCK_TAG_NAMES.end(), name) != BLOCK_TAG_NAMES.end();
      // The name was read without hyphens, so <div-x> stops at "div" and is refused here by the
      // '-'. It can still be kind 7.
      if (known && (end == line.size() || is_tag_space(line[end]) || line[end] == '>' ||
                    (line[end] == '/' && end + 1 < line.size() && line[end + 1] == '>'))) {
        return 6;
      }
    }
  }
  if (allow_seven) {
    const size_t n = scan_open_or_closing_tag(line, 0);
    if (n > 0) {
      size_t i = n;
      while (i < line.size() && is_tag_space(line[i])) ++i;
      // Only whitespace may follow the tag: <x-y a=1> alone on its line is kind 7, with text after
      // it 0.
      if (i == line.size()) return 7;
    }
  }
  return 0;
}

bool html_block_ends(std::string_view line, int kind) {
  switch (kind) {
    case 1:
      for (size_t i = line.find("</"); i != std::string_view::npos; i = line.find("</", i + 1)) {
        for (const std::string_view name : {"script>", "pre>", "textarea>", "style>"}) {
          // Any of the four closing tags ends the block, whichever one opened it. The '>' must
          // follow the name directly.
          if (starts_with_ci(line, i + 2, name)) return true;
        }
      }
      return false;
    case 2:
      return line.find("-->") != std::string_view::npos;
    case 3:
      return line.find("?>") != std::string_view::npos;
    case 4:
      return line.find('>') != std::string_view::npos;
    case 5:
      return line.find("]]>") != std::string_view::npos;
    // Kinds 6 and 7 have no end marker, so the caller must end them by another rule.
    default:
      return false;
  }
}

// Expects '<' at pos without checking it. The part after the colon may be empty: <ab:> gives 5,
// while <a:b> gives 0 for its one-letter scheme.
size_t scan_autolink_uri(std::string_view s, size_t pos) {
  // <scheme:rest> with a scheme of 2 to 32 characters.
  size_t i = pos + 1;
  if (i >= s.size() || !is_ascii_alpha(s[i])) return 0;
  ++i;
  while (i < s.size() && (is_alnum(s[i]) || s[i] == '.' || s[i] == '+' || s[i] == '-')) ++i;
  const size_t scheme = i - pos - 1;
  if (scheme < 2 || scheme > 32 || i >= s.size() || s[i] != ':') return 0;
  ++i;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '>') return i + 1 - pos;
    if (c == '<' || c <= 0x20) return 0;
    ++i;
  }
  return 0;
}

size_t scan_autolink_email(std::string_view s, size_t pos) {
  static constexpr std::string_view LOCAL_EXTRA = ".!#$%&'*+/=?^_`{|}~-";
  size_t i = pos + 1;
  const size_t local = i;
  while (i < s.size() && (is_alnum(s[i]) || LOCAL_EXTRA.find(s[i]) != std::string_view::npos)) ++i;
  if (i == local || i >= s.size() || s[i] != '@') return 0;
  ++i;
  for (;;) {
    // One label: [a-zA-Z0-9]([a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?
    const size_t label = i;
    while (i < s.size() && (is_alnum(s[i]) || s[i] == '-')) ++i;
    const size_t len = i - label;
    // The empty label is tested first, which keeps s[label] and s[i - 1] inside the label. It also
    // refuses a dot right before '>'.
    if (len == 0 || len > 63 || s[label] == '-' || s[i - 1] == '-') return 0;
    if (i < s.size() && s[i] == '.') {
      ++i;
      continue;
    }
    // One label is enough for the domain, so <a@b> matches with length 5.
    if (i < s.size() && s[i] == '>') return i + 1 - pos;
    return 0;
  }
}

}  // namespace vorla_framework::widgets::markdown::detail
