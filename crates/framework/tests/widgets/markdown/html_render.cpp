#include "html_render.hpp"

#include <vector>

#include "vorla_framework/widgets/markdown/parser.hpp"

namespace vorla_framework::widgets::markdown::testing {
namespace {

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
  static constexpr std::string_view KEEP = ";/?:@&=+$,-_.!~*'()#";
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < url.size(); ++i) {
    const auto c = static_cast<unsigned char>(url[i]);
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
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

void cr(std::string& out) {
  if (!out.empty() && out.back() != '\n') out.push_back('\n');
}

}  // namespace

std::string render_html(std::string_view markdown) {
  MarkdownParser parser(markdown);
  MarkdownEvent e;
  std::string out;
  struct Open {
    MarkdownTag tag;
    bool tight;
    bool skip_p;
  };
  std::vector<Open> open;
  int image_depth = 0;
  while (parser.next(e)) {
    const bool plain = image_depth > 0;
    switch (e.kind) {
      case MarkdownEventKind::Text:
      case MarkdownEventKind::Code:
        if (e.kind == MarkdownEventKind::Code && !plain) out += "<code>";
        escape(out, e.text);
        if (e.kind == MarkdownEventKind::Code && !plain) out += "</code>";
        break;
      case MarkdownEventKind::Html:
        out += e.text;
        break;
      case MarkdownEventKind::SoftBreak:
        out += "\n";
        break;
      case MarkdownEventKind::HardBreak:
        if (!plain) out += "<br />";
        cr(out);
        break;
      case MarkdownEventKind::Rule:
        cr(out);
        out += "<hr />";
        cr(out);
        break;
      case MarkdownEventKind::Start: {
        bool skip_p = false;
        if (e.tag == MarkdownTag::Paragraph && open.size() >= 2 && open.back().tag == MarkdownTag::Item &&
            open[open.size() - 2].tight) {
          skip_p = true;
        }
        open.push_back({e.tag, e.tight, skip_p});
        if (plain && e.tag == MarkdownTag::Image) {
          ++image_depth;
          break;
        }
        if (plain) break;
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
          case MarkdownTag::BlockQuote:
            cr(out);
            out += "<blockquote>";
            cr(out);
            break;
          case MarkdownTag::CodeBlock: {
            cr(out);
            out += "<pre><code";
            const std::string_view info = e.info;
            const size_t word = info.find_first_of(" \t\n");
            if (!info.empty()) {
              out += " class=\"language-";
              escape(out, info.substr(0, word));
              out += "\"";
            }
            out += ">";
            break;
          }
          case MarkdownTag::HtmlBlock:
            cr(out);
            break;
          case MarkdownTag::List:
            cr(out);
            if (e.ordered) {
              out += "<ol";
              if (e.list_start != 1) out += " start=\"" + std::to_string(e.list_start) + "\"";
              out += ">";
            } else {
              out += "<ul>";
            }
            cr(out);
            break;
          case MarkdownTag::Item:
            out += "<li>";
            break;
          case MarkdownTag::Emphasis:
            out += "<em>";
            break;
          case MarkdownTag::Strong:
            out += "<strong>";
            break;
          case MarkdownTag::Strikethrough:
            out += "<del>";
            break;
          case MarkdownTag::Link:
            out += "<a href=\"";
            escape(out, encode_url(e.destination));
            out += "\"";
            if (!e.title.empty()) {
              out += " title=\"";
              escape(out, e.title);
              out += "\"";
            }
            out += ">";
            break;
          case MarkdownTag::Image:
            out += "<img src=\"";
            escape(out, encode_url(e.destination));
            out += "\" alt=\"";
            ++image_depth;
            break;
          case MarkdownTag::None:
            break;
        }
        break;
      }
      case MarkdownEventKind::End: {
        const Open o = open.back();
        open.pop_back();
        if (image_depth > 0) {
          if (e.tag == MarkdownTag::Image && --image_depth == 0) {
            out += "\"";
            if (!e.title.empty()) {
              out += " title=\"";
              escape(out, e.title);
              out += "\"";
            }
            out += " />";
          }
          break;
        }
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
          case MarkdownTag::BlockQuote:
            cr(out);
            out += "</blockquote>";
            cr(out);
            break;
          case MarkdownTag::CodeBlock:
            out += "</code></pre>";
            cr(out);
            break;
          case MarkdownTag::HtmlBlock:
            cr(out);
            break;
          case MarkdownTag::List:
            cr(out);
            out += e.ordered ? "</ol>" : "</ul>";
            cr(out);
            break;
          case MarkdownTag::Item:
            out += "</li>";
            cr(out);
            break;
          case MarkdownTag::Emphasis:
            out += "</em>";
            break;
          case MarkdownTag::Strong:
            out += "</strong>";
            break;
          case MarkdownTag::Strikethrough:
            out += "</del>";
            break;
          case MarkdownTag::Link:
            out += "</a>";
            break;
          default:
            break;
        }
        break;
      }
    }
  }
  return out;
}

}  // namespace vorla_framework::widgets::markdown::testing
