/*
 * Keeps the process's lists of image readers and writers, picks an entry by file suffix or
 * content, and checks a caller's text options before a writer is made. Readers and writers are
 * filed by name in one locked pair of lists; a reader that can open bytes also gets a factory in
 * the core registry, so that code which knows only that registry finds it. For writing, the path's
 * suffix selects a spec, the options are merged over its defaults and validated, and only then
 * does the spec create the writer. Lookups hand out shared pointers to const specs, which stay
 * valid when an entry is replaced later.
 */
#include <vandrel/support/FormatRegistry.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <sstream>

#include <vandrel/common/Exception.h>
#include <vandrel/file/URL.h>
#include <vandrel/metadata/MetadataReader.h>
#include <vandrel/source/ImageSourceImpRegistry.h>
#include <vandrel/support/FileByteSource.h>
#include <vandrel/support/MemoryByteSource.h>

namespace Vandrel {
namespace Support {

namespace {

// Goes through unsigned char because std::tolower is undefined for negative values, which a plain
// char above 127 may have.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool parseBool(const std::string& text, bool& value) {
  const std::string t = lower(text);
  if (t == "yes" || t == "true" || t == "on" || t == "1") return value = true, true;
  if (t == "no" || t == "false" || t == "off" || t == "0") return value = false, true;
  return false;
}

// strtoll would skip leading blanks and read an empty text as 0, so both are refused first. A
// leftover such as the x of "12x" shows at end, and an overflow shows in errno, which must be
// cleared before the call because strtoll never resets it.
bool parseInt(const std::string& text, long long& value) {
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
  char* end = nullptr;
  errno = 0;
  value = std::strtoll(text.c_str(), &end, 10);
  return errno == 0 && *end == '\0';
}

bool parseReal(const std::string& text, double& value) {
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
  char* end = nullptr;
  errno = 0;
  value = std::strtod(text.c_str(), &end);
  // strtod also accepts "inf" and "nan"; a NaN would pass the caller's range test, since both
  // comparisons with it are false.
  return errno == 0 && *end == '\0' && std::isfinite(value);
}

// Stream formatting prints a bound of 100 as "100", where std::to_string would give "100.000000".
std::string number(double v) {
  std::ostringstream s;
  s << v;
  return s.str();
}

[[noreturn]] void refuse(const std::string& writer, const std::string& text) {
  throw InvalidArgumentException((writer + " writer: " + text).c_str());
}

// The value in its stored form (choices and flags in lower case), or a refusal naming the option.
std::string checked(const std::string& writer, const OptionSpec& o, const std::string& value) {
  const std::string bad = "option \"" + o.name + "\" takes " + o.values() + ", not \"" + value + "\"";
  switch (o.type) {
    case OptionSpec::Bool: {
      bool b = false;
      if (!parseBool(value, b)) refuse(writer, bad);
      return b ? "yes" : "no";
    }
    case OptionSpec::Int: {
      long long v = 0;
      if (!parseInt(value, v) || double(v) < o.min || double(v) > o.max) refuse(writer, bad);
      // Printing the parsed number again gives one spelling: "+07" is stored as "7".
      return std::to_string(v);
    }
    case OptionSpec::Real: {
      double v = 0;
      if (!parseReal(value, v) || v < o.min || v > o.max) refuse(writer, bad);
      // The text is kept as given, so nothing is lost by printing; getReal parses it again.
      return value;
    }
    case OptionSpec::Choice: {
      // Only the caller's value is lowered, so a spec must list its choices in lower case to be
      // matched.
      const std::string v = lower(value);
      if (std::find(o.choices.begin(), o.choices.end(), v) == o.choices.end()) refuse(writer, bad);
      return v;
    }
    case OptionSpec::Text: break;
  }
  return value;
}

// The lock guards both vectors. Entries are replaced, never changed in place, so a pointer taken
// under the lock may be used after it is released.
struct Lists {
  std::mutex lock;
  std::vector<std::shared_ptr<const WriterSpec>> writers;
  std::vector<std::shared_ptr<const ReaderSpec>> readers;
};

// Built on first use, so formats may be added from static initialisers of other files whatever
// their order.
Lists& lists() {
  static Lists l;
  return l;
}

// Files a spec with the list's lock held by the caller. A spec of a known name takes the old one's
// place and so keeps its rank in the searches; a new name goes to the end. Suffixes are lowered
// here because bySuffix compares them exactly.
template <class Spec>
void file(std::vector<std::shared_ptr<const Spec>>& list, Spec spec) {
  for (std::string& s : spec.suffixes) s = lower(s);
  auto made = std::make_shared<const Spec>(std::move(spec));
  for (auto& entry : list)
    if (entry->name == made->name) {
      entry = std::move(made);
      return;
    }
  list.push_back(std::move(made));
}

// The earliest filed entry wins when two share a suffix. The suffix must already be in lower case,
// and an empty one matches nothing.
template <class Spec>
std::shared_ptr<const Spec> bySuffix(const std::vector<std::shared_ptr<const Spec>>& list, const std::string& suffix) {
  if (suffix.empty()) return nullptr;
  for (const auto& entry : list)
    if (std::find(entry->suffixes.begin(), entry->suffixes.end(), suffix) != entry->suffixes.end()) return entry;
  return nullptr;
}

// The core registry's factory of a reader filed here: local files through a FileByteSource.
class ReaderFactory : public ImageSourceImpFactory {
 public:
  ReaderFactory(const ReaderSpec& spec) : name(spec.name), open(spec.open) {
    extensions = spec.suffixes;
    mimeTypes = spec.mimeTypes;
    // A formatID of 0 means the reader has none, so no ID is registered for it.
    if (spec.formatID != 0) formatIDs = {static_cast<VDImageFormatID>(spec.formatID)};
  }
  SmartPointer<ImageSourceImp> create(const FileSpecification& file) override {
    return open(std::make_shared<FileByteSource>(static_cast<const std::string&>(file)), URL(file));
  }
  const std::string name;

 private:
  const OpenBytes open;
};

// The cast gives null for an empty pointer and for a factory of another type, so both count as not
// filed.
bool filedFor(const SmartPointer<ImageSourceImpFactory>& f, const std::string& name) {
  const auto* r = dynamic_cast<const ReaderFactory*>(f.get());
  return r && r->name == name;
}

// Installs the reader's factory unless each of its keys holds one of this reader already.
void installFactory(const ReaderSpec& spec) {
  if (!spec.open) return;
  // Makes the look-up and the install one step, so that two threads adding the same reader do not
  // both install a factory.
  static std::mutex lock;
  std::lock_guard<std::mutex> hold(lock);
  // One key that is missing or held by another factory is enough to install again, for all keys of
  // the reader. A reader with no keys at all leaves this true and installs nothing.
  bool filed = true;
  for (const std::string& s : spec.suffixes)
    filed = filed && filedFor(ImageSourceImpRegistry::getFactoryForExt(s.c_str()), spec.name);
  for (const std::string& m : spec.mimeTypes)
    filed = filed && filedFor(ImageSourceImpRegistry::getFactoryForMime(m.c_str()), spec.name);
  if (spec.formatID != 0)
    filed =
        filed && filedFor(ImageSourceImpRegistry::getFactory(static_cast<VDImageFormatID>(spec.formatID)), spec.name);
  if (!filed) ImageSourceImpRegistry::installFactory(new ReaderFactory(spec));
}

}  // namespace

SmartPointer<ImageSource> openSource(OpenBytes open, std::shared_ptr<ByteSource> bytes, const URL& location) {
  if (!bytes) throw NullPointerException();
  return SmartPointer<ImageSource>(new ImageSource(open(std::move(bytes), location)));
}

SmartPointer<ImageSource> openSource(OpenBytes open, const FileSpecification& file) {
  return openSource(open, std::make_shared<FileByteSource>(static_cast<const std::string&>(file)), URL(file));
}

// The name serves twice: as the byte source's name and, taken as a file path, as the location
// given to the reader.
SmartPointer<ImageSource> openSource(OpenBytes open, const std::string& bytes, const std::string& name) {
  return openSource(open, std::make_shared<MemoryByteSource>(bytes.data(), bytes.size(), name),
                    URL(FileSpecification(name)));
}

std::vector<std::string> readerWarnings(const MetadataReader* metadata) {
  std::vector<std::string> texts;
  if (!metadata) return texts;
  static const std::string suffix = "::WARNING";
  for (const std::string& key : metadata->getKeys()) {
    // Takes keys with something before the suffix: "A::WARNING" has 10 characters against the
    // suffix's 9 and is compared from position 1, while a bare "::WARNING" is skipped.
    if (key.size() <= suffix.size() || key.compare(key.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
    const MetadataElement& e = metadata->getValue(key.c_str());
    // The cast below is right only for ASCII values, so other types are passed over.
    if (e.empty() || e.type() != MetadataValue::TYPE_ASCII) continue;
    const char* text = static_cast<const char*>(*e);
    if (text && *text) texts.emplace_back(text);
  }
  return texts;
}

// The default is written as "yes" or "no", the form checked() stores and getBool() compares with.
OptionSpec OptionSpec::flag(std::string name, bool byDefault, std::string help) {
  OptionSpec o;
  o.name = std::move(name);
  o.type = Bool;
  o.defaultValue = byDefault ? "yes" : "no";
  o.help = std::move(help);
  return o;
}

OptionSpec OptionSpec::integer(std::string name, long long min, long long max, std::string byDefault,
                               std::string help) {
  OptionSpec o;
  o.name = std::move(name);
  o.type = Int;
  o.min = double(min);
  o.max = double(max);
  o.defaultValue = std::move(byDefault);
  o.help = std::move(help);
  return o;
}

OptionSpec OptionSpec::real(std::string name, double min, double max, std::string byDefault, std::string help) {
  // The zero bounds only fill the parameters; the real ones are set below without passing through
  // long long.
  OptionSpec o = integer(std::move(name), 0, 0, std::move(byDefault), std::move(help));
  o.type = Real;
  o.min = min;
  o.max = max;
  return o;
}

OptionSpec OptionSpec::choice(std::string name, std::vector<std::string> choices, std::string byDefault,
                              std::string help) {
  OptionSpec o;
  o.name = std::move(name);
  o.type = Choice;
  o.choices = std::move(choices);
  o.defaultValue = std::move(byDefault);
  o.help = std::move(help);
  return o;
}

OptionSpec OptionSpec::text(std::string name, std::string byDefault, std::string help) {
  OptionSpec o;
  o.name = std::move(name);
  o.type = Text;
  o.defaultValue = std::move(byDefault);
  o.help = std::move(help);
  return o;
}

std::string OptionSpec::values() const {
  switch (type) {
    case Bool: return "yes or no";
    case Int:
    case Real: return number(min) + " to " + number(max);
    case Choice: {
      std::string s;
      // Joins with commas and a final "or": three choices a, b, c give "a, b or c", and a single
      // one stands alone.
      for (size_t i = 0; i < choices.size(); ++i) s += (i ? i + 1 == choices.size() ? " or " : ", " : "") + choices[i];
      return s;
    }
    case Text: break;
  }
  return "a text";
}

// Tells a value the caller set from a default, which has() does not.
bool WriterOptions::given(const std::string& name) const {
  return std::find(fromCaller.begin(), fromCaller.end(), name) != fromCaller.end();
}

bool WriterOptions::has(const std::string& name) const { return values.count(name) != 0; }

// Throws for an option that has neither a default nor a caller's value. The reference points into
// the options' own map.
const std::string& WriterOptions::getText(const std::string& name) const {
  const auto it = values.find(name);
  if (it == values.end())
    throw InvalidArgumentException((writer + " writer: option \"" + name + "\" has no value").c_str());
  return it->second;
}

bool WriterOptions::getBool(const std::string& name) const { return getText(name) == "yes"; }

// Needs no error check for a caller's value, which checked() has parsed already.
long long WriterOptions::getInt(const std::string& name) const {
  return std::strtoll(getText(name).c_str(), nullptr, 10);
}

double WriterOptions::getReal(const std::string& name) const { return std::strtod(getText(name).c_str(), nullptr); }

void FormatRegistry::addWriter(WriterSpec spec) {
  Lists& l = lists();
  std::lock_guard<std::mutex> hold(l.lock);
  file(l.writers, std::move(spec));
}

void FormatRegistry::addReader(ReaderSpec spec) {
  // Lowered before installFactory, which looks up and copies these suffixes; file() would do it
  // too late for the factory.
  for (std::string& s : spec.suffixes) s = lower(s);
  // Runs before the list lock is taken, so the core registry is never called with that lock held.
  installFactory(spec);
  Lists& l = lists();
  std::lock_guard<std::mutex> hold(l.lock);
  file(l.readers, std::move(spec));
}

void FormatRegistry::addFormat(ReaderSpec reader, WriterSpec writer) {
  addReader(std::move(reader));
  addWriter(std::move(writer));
}

std::vector<WriterSpec> FormatRegistry::writers() {
  Lists& l = lists();
  std::lock_guard<std::mutex> hold(l.lock);
  std::vector<WriterSpec> out;
  for (const auto& w : l.writers) out.push_back(*w);
  return out;
}

std::vector<ReaderSpec> FormatRegistry::readers() {
  Lists& l = lists();
  std::lock_guard<std::mutex> hold(l.lock);
  std::vector<ReaderSpec> out;
  for (const auto& r : l.readers) out.push_back(*r);
  return out;
}

// The dot must come after the last slash: "dir/scan.TIFF" gives "tiff", "a.b/scan" gives an empty
// string, and so does a name ending in a dot.
std::string FormatRegistry::suffixOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return lower(path.substr(dot + 1));
}

std::shared_ptr<const WriterSpec> FormatRegistry::writerFor(const std::string& path) {
  Lists& l = lists();
  std::lock_guard<std::mutex> hold(l.lock);
  return bySuffix(l.writers, suffixOf(path));
}

WriterOptions FormatRegistry::check(const WriterSpec& spec, const std::map<std::string, std::string>& options) {
  WriterOptions out;
  out.writer = spec.name;
  for (const OptionSpec& o : spec.options)
    if (!o.defaultValue.empty()) out.values[o.name] = o.defaultValue;
  for (const auto& [name, value] : options) {
    // Names match in any case if the spec's are in lower case. When two of the caller's names
    // differ only in case, the one later in the map's order sets the value.
    const std::string key = lower(name);
    const auto o =
        std::find_if(spec.options.begin(), spec.options.end(), [&](const OptionSpec& d) { return d.name == key; });
    if (o == spec.options.end()) {
      std::string known;
      for (const OptionSpec& d : spec.options) known += (known.empty() ? "" : ", ") + d.name;
      refuse(spec.name, "no option \"" + name + "\" (" + (known.empty() ? "it takes none" : "it takes " + known) + ")");
    }
    out.values[key] = checked(spec.name, *o, value);
    out.fromCaller.push_back(key);
  }
  return out;
}

std::unique_ptr<ImageBuffer> FormatRegistry::createWriter(const std::string& path, const WriteRequest& request) {
  const std::shared_ptr<const WriterSpec> spec = writerFor(path);
  if (!spec) {
    const std::string suffix = suffixOf(path);
    throw InvalidArgumentException(
        (suffix.empty() ? "no file suffix to choose a format by: " + path : "cannot write ." + suffix + " files")
            .c_str());
  }
  // A bad option throws here, before the writer's create is called.
  const WriterOptions options = check(*spec, request.options);
  return spec->create(FileSpecification(path), request, options);
}

// The sniff functions run with the list lock held, so they must not call back into the registry's
// lists.
std::shared_ptr<const ReaderSpec> FormatRegistry::readerFor(const std::string& path, const unsigned char* bytes,
                                                            std::size_t n) {
  Lists& l = lists();
  std::lock_guard<std::mutex> hold(l.lock);
  const std::shared_ptr<const ReaderSpec> named = bySuffix(l.readers, suffixOf(path));
  // The suffix's reader is asked first, so it wins when several would accept the bytes.
  if (named && named->sniff && named->sniff(bytes, n)) return named;
  // The content overrules a wrong suffix: if the named reader refuses the bytes, the first one to
  // recognise them is taken.
  for (const auto& r : l.readers)
    if (r->sniff && r->sniff(bytes, n)) return r;
  // Nobody recognised the bytes, so the suffix decides after all; this is null when it is unknown
  // too.
  return named;
}

}  // namespace Support
}  // namespace Vandrel
