/*
 * Looks up, lists, compares and prints metadata elements held in a map sorted by key.
 * MetadataReaderImp does the work on the map; MetadataReader owns one through a pointer and
 * forwards its calls to store(), which supplies a shared empty store when there is none. Lookups
 * by getValue() that find nothing return emptyElement instead of failing. Iterators own a heap
 * copy of a map position, so they must not be used once their store is destroyed or replaced by
 * setImp() or assignment.
 */
#include <vandrel/metadata/MetadataReader.h>

#include <algorithm>
#include <iostream>

#include <vandrel/common/Exception.h>

namespace Vandrel {

namespace {

const char* typeName(int type) {
  switch (type) {
    case MetadataValue::TYPE_BYTE: return "unsigned char";
    case MetadataValue::TYPE_SHORT: return "unsigned short";
    case MetadataValue::TYPE_LONG: return "unsigned long";
    case MetadataValue::TYPE_ASCII: return "ascii string";
    case MetadataValue::TYPE_FLOAT: return "float";
    case MetadataValue::TYPE_DOUBLE: return "double";
    case MetadataValue::TYPE_SBYTE: return "signed char";
    case MetadataValue::TYPE_SSHORT: return "signed short";
    case MetadataValue::TYPE_SLONG: return "signed long";
    default: return "Unknown";
  }
}

// One cell through the conversion of the first cell's type; a cell of another family throws.
void printCell(std::ostream& out, MetadataValue::tagType type, const MetadataValue& v) {
  switch (type) {
    // Widened to unsigned so the stream prints a number; the TYPE_SBYTE case prints its char as a
    // character.
    case MetadataValue::TYPE_BYTE: out << static_cast<unsigned>(static_cast<unsigned char>(v)); break;
    case MetadataValue::TYPE_SHORT: out << static_cast<unsigned short>(v); break;
    case MetadataValue::TYPE_LONG: out << static_cast<unsigned long>(v); break;
    case MetadataValue::TYPE_FLOAT: out << static_cast<float>(v); break;
    case MetadataValue::TYPE_DOUBLE: out << static_cast<double>(v); break;
    case MetadataValue::TYPE_SBYTE: out << static_cast<char>(v); break;
    case MetadataValue::TYPE_SSHORT: out << static_cast<short>(v); break;
    case MetadataValue::TYPE_SLONG: out << static_cast<long>(v); break;
    default: break;
  }
}

// Row access throws when there are no rows, so the exception means false here.
bool hasCell(const MetadataElement& e) {
  try {
    return !e[0].empty();
  } catch (const InvalidArgumentException&) {
    return false;
  }
}

// Relies on the enumerator order: types from TYPE_BYTE to TYPE_SLONG count, except text and
// rationals, for which printCell has no output.
bool isNumeric(MetadataValue::tagType t) {
  return t != MetadataValue::TYPE_ASCII && t >= MetadataValue::TYPE_BYTE && t <= MetadataValue::TYPE_SLONG &&
         t != MetadataValue::TYPE_RATIONAL;
}

}  // namespace

// ---- MetadataReaderImp ----

MetadataReaderImp_const_iterator MetadataReaderImp::find(const char* key) const {
  // A null key matches nothing and must not reach the string comparison.
  if (key == nullptr) return elements.end();
  // Finds the first entry not below key, which is the first of its repeats if there are some. It
  // matches only if key is not below it in turn: with entries a and c, looking for b lands on c,
  // and b < c means not found.
  const auto it = elements.lower_bound(key);
  if (it != elements.end() && !(std::string(key) < it->first)) return it;
  return elements.end();
}

const MetadataElement& MetadataReaderImp::getValue(const char* key) const {
  const auto it = find(key);
  return it == elements.end() ? emptyElement : it->second;
}

// The count n runs over map entries onward from the first match; zero or less gives the match
// itself, and running past the end gives emptyElement.
const MetadataElement& MetadataReaderImp::getValue(const char* key, int n) const {
  MetadataElementMap::const_iterator it = find(key);
  for (int i = 0; i < n && it != elements.end(); ++i) ++it;
  return it == elements.end() ? emptyElement : it->second;
}

bool MetadataReaderImp::keyExists(const char* key) const { return !getValue(key).empty(); }

std::vector<std::string> MetadataReaderImp::getKeys() const {
  std::vector<std::string> keys;
  // Jumps past all entries with the same key, so entries a, a, b give the keys a and b once each.
  for (auto it = elements.begin(); it != elements.end(); it = elements.upper_bound(it->first))
    keys.push_back(it->first);
  return keys;
}

// Tests whether every key of other occurs here, ignoring values, by walking both sorted maps once.
// On a match only theirs advances, so one entry here can match repeated keys in other.
bool MetadataReaderImp::includes2(const MetadataReaderImp& other) const {
  auto mine = elements.begin();
  auto theirs = other.elements.begin();
  while (theirs != other.elements.end()) {
    if (mine == elements.end()) return false;
    // Keys here only grow from this point, so theirs can no longer turn up: with a and c here and
    // b there, a is skipped and b < c ends the search.
    if (theirs->first < mine->first) return false;
    if (mine->first < theirs->first)
      ++mine;
    else
      ++theirs;
  }
  return true;
}

bool MetadataReaderImp::operator==(const MetadataReaderImp& other) const {
  if (elements.size() != other.elements.size()) return false;
  for (auto a = elements.begin(), b = other.elements.begin(); a != elements.end(); ++a, ++b)
    if (a->second != b->second) return false;
  return true;
}

void MetadataReaderImp::printKeys() const {
  for (const std::string& key : getKeys()) std::cout << key << std::endl;
}

void MetadataReaderImp::printMetadata() const {
  std::ostream& out = std::cout;
  for (const auto& [key, element] : elements) {
    const int width = element.getDimensions().getWidth();
    out << "Key: " << key << "\n\t--- " << width << " Value(s): ";
    const MetadataValue::tagType type = element.type();
    if (isNumeric(type)) {
      // Elements read from a stream may claim more cells than their first row holds.
      const std::vector<MetadataValue>& row = element[0];
      for (int i = 0; i < width && static_cast<std::size_t>(i) < row.size(); ++i) {
        // Starts a new line for each ten values, its upper bound cut to the last index: a width of
        // 25 gives 0 to 9, 10 to 19 and 20 to 24.
        if (i % 10 == 0) out << "\n\t Values( " << i << " to " << std::min(i + 9, width - 1) << " ):  ";
        printCell(out, type, row[static_cast<std::size_t>(i)]);
        out << ' ';
      }
      out << "\n\t--- Type: " << typeName(type) << std::endl;
    } else if (type == MetadataValue::TYPE_ASCII) {
      // Only the first cell is printed; its type is known to be text, so the conversion does not
      // throw.
      out << static_cast<const char*>(*element) << "\n\t--- Type: "
          << "ascii string" << std::endl;
    }
    out << std::endl;
  }
}

void MetadataReaderImp::printProperties(const char* key) const {
  const MetadataElement element = getValue(key);
  std::ostream& out = std::cout;
  out << "Key: " << (key != nullptr ? key : "");
  const char* name = typeName(element.type());
  if (!hasCell(element)) {
    out << " --- No Properties Available";
  } else {
    switch (element.getDimensionality()) {
      case MetadataElement::SINGLE_VALUE: out << " --- Value Type: " << name; break;
      case MetadataElement::ARRAY:
        out << " --- Value Type: " << name << " [" << element.getDimensions().getWidth() << "]";
        break;
      case MetadataElement::TABLE:
        out << " --- Value Type: " << name << " [" << element.getDimensions().getWidth() << "]["
            << element.getDimensions().getHeight() << "]";
        break;
      default: out << " --- No Properties Available"; break;
    }
  }
  out << std::endl;
}

// ---- MetadataReader ----

MetadataReader::const_iterator::const_iterator(MetadataReaderImp_const_iterator* it) : position(it) {}

// Copies the position itself, not the pointer, because each iterator deletes its own.
MetadataReader::const_iterator::const_iterator(const const_iterator& other)
    : position(new MetadataReaderImp_const_iterator(*other.position)) {}

MetadataReader::const_iterator& MetadataReader::const_iterator::operator=(const const_iterator& other) {
  if (this != &other) *position = *other.position;
  return *this;
}

MetadataReader::const_iterator::~const_iterator() { delete position; }

MetadataReader::const_iterator& MetadataReader::const_iterator::operator++() {
  ++*position;
  return *this;
}

MetadataReader::const_iterator& MetadataReader::const_iterator::operator--() {
  --*position;
  return *this;
}

// Callable on a const iterator: only the position behind the pointer moves. The copy must be taken
// before the step.
MetadataReader::const_iterator MetadataReader::const_iterator::operator++(int) const {
  const_iterator previous(*this);
  ++*position;
  return previous;
}

MetadataReader::const_iterator MetadataReader::const_iterator::operator--(int) const {
  const_iterator previous(*this);
  --*position;
  return previous;
}

const MetadataElement& MetadataReader::const_iterator::operator*() const { return (*position)->second; }

bool MetadataReader::const_iterator::operator==(const const_iterator& other) const {
  return static_cast<const MetadataElementMap::const_iterator&>(*position) ==
         static_cast<const MetadataElementMap::const_iterator&>(*other.position);
}

const MetadataReaderImp& MetadataReader::store() const {
  // One empty store serves all readers without their own, so their begin() and end() come from the
  // same map and compare equal.
  static const MetadataReaderImp none;
  return imp != nullptr ? *imp : none;
}

MetadataReader::MetadataReader() = default;

MetadataReader::MetadataReader(const MetadataReader& other)
    : imp(other.imp != nullptr ? new MetadataReaderImp(*other.imp) : nullptr) {}

MetadataReader& MetadataReader::operator=(const MetadataReader& other) {
  // The copy is made before setImp deletes the old store, so a failed allocation leaves this
  // reader unchanged.
  if (this != &other) setImp(other.imp != nullptr ? new MetadataReaderImp(*other.imp) : nullptr);
  return *this;
}

MetadataReader::~MetadataReader() { delete imp; }

// Takes ownership of s; null leaves the reader without a store.
void MetadataReader::setImp(MetadataReaderImp* s) {
  // Without this check, passing the current store would delete it and keep the dangling pointer.
  if (s == imp) return;
  delete imp;
  imp = s;
}

const MetadataElement& MetadataReader::getValue(const char* key) const { return store().getValue(key); }
const MetadataElement& MetadataReader::getValue(const char* key, int n) const { return store().getValue(key, n); }
bool MetadataReader::keyExists(const char* key) const { return store().keyExists(key); }
std::vector<std::string> MetadataReader::getKeys() const { return store().getKeys(); }
bool MetadataReader::empty() const { return store().empty(); }
int MetadataReader::size() const { return store().size(); }

MetadataReader::const_iterator MetadataReader::begin() const {
  return const_iterator(new MetadataReaderImp_const_iterator(store().begin()));
}

MetadataReader::const_iterator MetadataReader::end() const {
  return const_iterator(new MetadataReaderImp_const_iterator(store().end()));
}

MetadataReader::const_iterator MetadataReader::find(const char* key) const {
  return const_iterator(new MetadataReaderImp_const_iterator(store().find(key)));
}

bool MetadataReader::includes(const MetadataReader& other) const { return store().includes2(other.store()); }
bool MetadataReader::operator==(const MetadataReader& other) const { return store() == other.store(); }
void MetadataReader::printMetadata() const { store().printMetadata(); }
void MetadataReader::printKeys() const { store().printKeys(); }
void MetadataReader::printProperties(const char* key) const { store().printProperties(key); }

}  // namespace Vandrel
