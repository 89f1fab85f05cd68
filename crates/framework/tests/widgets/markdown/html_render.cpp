/*
 * Writes the parser's event stream as HTML in one forward pass. A start event pushes an OpenTag
 * and writes the opening markup, and the matching end event pops it and writes the closing markup.
 * The stack tells a paragraph whether it sits in a tight list, and image_depth switches the output
 * to plain text while an alt attribute is open. All helpers append to the one string in
 * HtmlWriter, and block tags use cr to get line ends without doubling them.
 */
#include "html_render.hpp"

#include <vector>

#include "vorla_framework/widgets/markdown/parser.hpp"

namespace vorla_framework::widgets::markdown::testing {
namespace {

// Serves both text and attribute values, which is why the double quote is replaced as well.
void escape(std::string& out, std::string_view s) {
  for (const char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out.push_back(c);
    }
  }
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Percent-encodes what may not stand in a URL, keeping existing escapes.
std::string encode_url(std::string_view url) {
  // The percent sign is missing here because it is handled on its own, and & is kept because
  // escape turns it into an entity afterwards.
  static constexpr std::string_view KEEP = ";/?:@&=+$,-_.!~*'()#";
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < url.size(); ++i) {
    // Unsigned, so that bytes from 128 up give a table index of 0 to 15 below. Multi-byte
    // characters are encoded byte by byte: ü becomes %C3%BC.
    const auto c = static_cast<unsigned char>(url[i]);
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    // An escape needs two hex digits after the sign: "%20" is copied as it is, while a lone "%" at
    // the end becomes "%25".
    if (c == '%' && i + 2 < url.size() + 0 && i + 2 <= url.size() - 1 && is_hex(url[i + 1]) && is_hex(url[i + 2])) {
      out.append(url.substr(i, 3));
      i += 2;
    } else if (alnum || KEEP.find(static_cast<char>(c)) != std::string_view::npos) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(HEX[c >> 4]);
      out.push_back(HEX[c & 15]);
    }
  }
  return out;
}

// Ends the current line only if it is still open. Nothing is written at the very start, so the
// document never begins with an empty line.
void cr(std::string& out) {
  if (!out.empty() && out.back() != '\n') out.push_back('\n');
}

// Markup on a line of its own.
void write_line(std::string& out, std::string_view markup) {
  cr(out);
  out += markup;
  cr(out);
}

void write_title(std::string& out, std::string_view title) {
  if (title.empty()) return;
  out += " title=\"";
  escape(out, title);
  out += "\"";
}

// What an end event or a nested tag needs to know about a start. tight is read by paragraphs two
// levels further in, and skip_p makes the end of a paragraph agree with its start.
struct OpenTag {
  MarkdownTag tag;
  bool tight;
  bool skip_p;
};

// The document so far, the open tags, and how deep the writer is in image
// descriptions (written as plain alt text).
struct HtmlWriter {
  std::string out;
  std::vector<OpenTag> open;
  int image_depth = 0;
};

void write_list_start(std::string& out, const MarkdownEvent& e) {
  cr(out);
  if (e.ordered) {
    out += "<ol";
    // 1 is the default in HTML and is left out; a list that begins with "3." gets start="3".
    if (e.list_start != 1) out += " start=\"" + std::to_string(e.list_start) + "\"";
    out += ">";
  } else {
    out += "<ul>";
  }
  cr(out);
}

void write_code_block_start(std::string& out, const MarkdownEvent& e) {
  cr(out);
  out += "<pre><code";
  const std::string_view info = e.info;
  // Only the first word names the language: "ruby startline=3" gives language-ruby. Without a
  // separator the search returns npos and substr takes the whole string.
  const size_t word = info.find_first_of(" \t\n");
  if (!info.empty()) {
    out += " class=\"language-";
    escape(out, info.substr(0, word));
    out += "\"";
  }
  out += ">";
}

// The opening markup of a tag outside image descriptions.
void write_start(HtmlWriter& w, const MarkdownEvent& e, bool skip_p) {
  std::string& out = w.out;
  switch (e.tag) {
    case MarkdownTag::Paragraph:
      if (!skip_p) {
        cr(out);
        out += "<p>";
      }
      break;
    case MarkdownTag::Heading:
      cr(out);
      out += "<h" + std::to_string(e.heading_level) + ">";
      break;
    case MarkdownTag::BlockQuote: write_line(out, "<blockquote>"); break;
    case MarkdownTag::CodeBlock: write_code_block_start(out, e); break;
    // Writes no markup of its own; the content arrives as Html events.
    case MarkdownTag::HtmlBlock: cr(out); break;
    case MarkdownTag::List: write_list_start(out, e); break;
    // No line end here, so the text of a tight item follows directly, while a nested block starts
    // its own line through cr.
    case MarkdownTag::Item: out += "<li>"; break;
    case MarkdownTag::Emphasis: out += "<em>"; break;
    case MarkdownTag::Strong: out += "<strong>"; break;
    case MarkdownTag::Strikethrough: out += "<del>"; break;
    case MarkdownTag::Link:
      out += "<a href=\"";
      // Encoded first, then escaped; the other way round, the ; and & of the entities would be
      // taken for parts of the URL.
      escape(out, encode_url(e.destination));
      out += "\"";
      write_title(out, e.title);
      out += ">";
      break;
    case MarkdownTag::Image:
      out += "<img src=\"";
      escape(out, encode_url(e.destination));
      out += "\" alt=\"";
      // The tag is left open inside alt="; from here on nested tags write nothing until end_tag
      // closes the attribute.
      ++w.image_depth;
      break;
    case MarkdownTag::None: break;
  }
}

// A paragraph directly in an item of a tight list has no <p>.
void start_tag(HtmlWriter& w, const MarkdownEvent& e, bool plain) {
  // Worked out before the push, while the top of the stack is still the parent item and the entry
  // below it is the list.
  const bool skip_p = e.tag == MarkdownTag::Paragraph && w.open.size() >= 2 &&
                      w.open.back().tag == MarkdownTag::Item && w.open[w.open.size() - 2].tight;
  // Pushed inside image descriptions too, because end_tag pops for every end event.
  w.open.push_back({e.tag, e.tight, skip_p});
  if (plain) {
    if (e.tag == MarkdownTag::Image) ++w.image_depth;
    return;
  }
  write_start(w, e, skip_p);
}

// The closing markup of a tag outside image descriptions.
void write_end(std::string& out, const MarkdownEvent& e, const OpenTag& o) {
  switch (e.tag) {
    case MarkdownTag::Paragraph:
      if (!o.skip_p) {
        out += "</p>";
        cr(out);
      }
      break;
    case MarkdownTag::Heading:
      out += "</h" + std::to_string(e.heading_level) + ">";
      cr(out);
      break;
    case MarkdownTag::BlockQuote: write_line(out, "</blockquote>"); break;
    case MarkdownTag::CodeBlock:
      out += "</code></pre>";
      cr(out);
      break;
    case MarkdownTag::HtmlBlock: cr(out); break;
    case MarkdownTag::List: write_line(out, e.ordered ? "</ol>" : "</ul>"); break;
    case MarkdownTag::Item:
      out += "</li>";
      cr(out);
      break;
    case MarkdownTag::Emphasis: out += "</em>"; break;
    case MarkdownTag::Strong: out += "</strong>"; break;
    case MarkdownTag::Strikethrough: out += "</del>"; break;
    case MarkdownTag::Link: out += "</a>"; break;
    // An image's end does not come here: its start raised image_depth, so end_tag deals with it.
    default: break;
  }
}

// Inside an image description only the image's own end writes: it closes
// the alt text.
void end_tag(HtmlWriter& w, const MarkdownEvent& e) {
  const OpenTag o = w.open.back();
  w.open.pop_back();
  if (w.image_depth == 0) {
    write_end(w.out, e, o);
    return;
  }
  // Only image ends lower the depth. In "![a ![b](x) c](y)" the inner end goes from 2 to 1 and
  // writes nothing, and the outer one reaches 0 and closes the tag.
  if (e.tag == MarkdownTag::Image && --w.image_depth == 0) {
    w.out += "\"";
    write_title(w.out, e.title);
    w.out += " />";
  }
}

}  // namespace

std::string render_html(std::string_view markdown) {
  MarkdownParser parser(markdown);
  MarkdownEvent e;
  HtmlWriter w;
  std::string& out = w.out;
  while (parser.next(e)) {
    // Read before the event is handled, so the outermost image still writes its own opening
    // markup.
    const bool plain = w.image_depth > 0;
    switch (e.kind) {
      case MarkdownEventKind::Text:
      case MarkdownEventKind::Code:
        // In alt text only the code's characters remain, without the element.
        if (e.kind == MarkdownEventKind::Code && !plain) out += "<code>";
        escape(out, e.text);
        if (e.kind == MarkdownEventKind::Code && !plain) out += "</code>";
        break;
      case MarkdownEventKind::Html: out += e.text; break;
      case MarkdownEventKind::SoftBreak: out += "\n"; break;
      case MarkdownEventKind::HardBreak:
        if (!plain) out += "<br />";
        cr(out);
        break;
      case MarkdownEventKind::Rule: write_line(out, "<hr />"); break;
      case MarkdownEventKind::Start: start_tag(w, e, plain); break;
      case MarkdownEventKind::End: end_tag(w, e); break;
    }
  }
  // The string is a member, not a local variable, so without the move it would be copied.
  return std::move(w.out);
}

}  // namespace vorla_framework::widgets::markdown::testing
