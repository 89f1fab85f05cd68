#pragma once
// Message catalogues: locales, catalogue sources and the resolved `Catalog`.
//
// A `Catalog` is a snapshot resolved for one locale from the registered
// sources, later sources overriding earlier ones key by key. Lookups never
// fail: a missing key yields the key itself. Everything here is a plain
// value; nothing is shared between threads.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vorla_framework::l10n {

struct Locale {
  std::string language;
  std::optional<std::string> script;
  std::optional<std::string> region;
  std::optional<std::string> variant;

  // A locale of a language and a region, no script and no variant; the
  // language is ASCII lower-cased and the region ASCII upper-cased.
  static Locale create(std::string_view language, std::string_view region);
  // A locale of a language alone (lower-cased).
  static Locale language_only(std::string_view language);

  // "en", "en-US", "sr-Cyrl-RS": language then script, region, variant.
  std::string to_text() const;

  friend bool operator==(const Locale&, const Locale&) = default;
};

class Catalog {
 public:
  Catalog() = default;
  explicit Catalog(Locale locale) : locale_(std::move(locale)) {}

  const Locale& locale() const { return locale_; }
  // The text of `key`, or `key` itself when absent; refers into the catalogue
  // or into `key`, without copying.
  std::string_view lookup(std::string_view key) const;
  std::string text(std::string_view key) const { return std::string(lookup(key)); }

  // Inserts or replaces one entry.
  void set(std::string key, std::string text);
  size_t size() const { return entries_.size(); }
  // Visits every entry (order unspecified).
  template <class F>
  void for_each(F&& f) const {
    for (const auto& [k, v] : entries_) f(k, v);
  }

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  Locale locale_;
  std::unordered_map<std::string, std::string, Hash, std::equal_to<>> entries_;
};

// A source of messages registered by an application.
class CatalogSource {
 public:
  virtual ~CatalogSource() = default;
  virtual bool supports(const Locale& locale) const = 0;
  virtual Catalog messages(const Locale& locale) const = 0;
};

// Static (key, text) pairs for a list of locales. Supports a locale when any
// of its locales has the same language (script, region and variant are not
// compared); a key listed twice keeps its later text.
class StaticCatalog final : public CatalogSource {
 public:
  using Entry = std::pair<std::string_view, std::string_view>;
  StaticCatalog(std::vector<Locale> locales, std::vector<Entry> entries)
      : locales_(std::move(locales)), entries_(std::move(entries)) {}

  bool supports(const Locale& locale) const override;
  Catalog messages(const Locale& locale) const override;

 private:
  std::vector<Locale> locales_;
  std::vector<Entry> entries_;
};

// Resolves the catalogue of `locale`: each source that supports it, in
// order, adds its messages, a later source replacing an earlier one's text.
// A locale that no source supports gives an empty catalogue.
Catalog assemble_catalogue(const std::vector<std::unique_ptr<CatalogSource>>& sources, const Locale& locale);

}  // namespace vorla_framework::l10n
