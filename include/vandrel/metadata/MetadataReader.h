// The read-only metadata store that image sources hand out: lookups, key-order iteration, printing.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <vandrel/common/Export.h>
#include <vandrel/metadata/MetadataElement.h>

namespace Vandrel {

/// The elements of a store, ordered by key (bytes compared as unsigned values); elements that
/// share a key stay in the order they were inserted.
using MetadataElementMap = std::multimap<std::string, MetadataElement, std::less<std::string>>;

/// A position in a store.
class VD_API MetadataReaderImp_const_iterator : public MetadataElementMap::const_iterator {
 public:
  MetadataReaderImp_const_iterator() = default;
  MetadataReaderImp_const_iterator(const MetadataElementMap::const_iterator& it)
      : MetadataElementMap::const_iterator(it) {}
  MetadataReaderImp_const_iterator(const MetadataReaderImp_const_iterator& other) = default;
  MetadataReaderImp_const_iterator& operator=(const MetadataReaderImp_const_iterator& other) = default;
  virtual ~MetadataReaderImp_const_iterator() = default;
};

/// The data behind a MetadataReader. Subclasses fill `elements`, each element under its own key.
class VD_API MetadataReaderImp {
 public:
  MetadataReaderImp() = default;
  MetadataReaderImp(const MetadataReaderImp& other) = default;
  MetadataReaderImp& operator=(const MetadataReaderImp& other) = default;
  virtual ~MetadataReaderImp() = default;

  /// The first element stored under `key`, or an element with an empty key.
  const MetadataElement& getValue(const char* key) const;
  /// The element `n` positions after the first one under `key`, in store order, so a large `n`
  /// reaches later keys; past the last element, or without `key`, an element with an empty key.
  const MetadataElement& getValue(const char* key, int n) const;
  bool keyExists(const char* key) const;
  /// Each distinct key once, ascending.
  std::vector<std::string> getKeys() const;
  bool empty() const { return elements.empty(); }
  int size() const { return static_cast<int>(elements.size()); }
  MetadataReaderImp_const_iterator begin() const { return elements.begin(); }
  MetadataReaderImp_const_iterator end() const { return elements.end(); }
  MetadataReaderImp_const_iterator find(const char* key) const;

  /// Every key of `other` occurs here; values are not compared.
  bool includes2(const MetadataReaderImp& other) const;
  /// Same size and pairwise equal elements in store order.
  bool operator==(const MetadataReaderImp& other) const;

  void printMetadata() const;
  void printKeys() const;
  void printProperties(const char* key) const;

 protected:
  MetadataElementMap elements;
  MetadataElement emptyElement;
};

/// Read-only face of a metadata store, owned through a pointer. A default-constructed reader has
/// no store and answers as an empty one. Copies are deep and hold a plain store.
class VD_API MetadataReader {
 public:
  /// Iterates in store order; owns a heap iterator of the store.
  class VD_API const_iterator {
   public:
    const_iterator(const const_iterator& other);
    const_iterator& operator=(const const_iterator& other);
    ~const_iterator();

    const_iterator& operator++();
    const_iterator& operator--();
    /// Moves this iterator and returns its previous position.
    const_iterator operator++(int) const;
    const_iterator operator--(int) const;
    const MetadataElement& operator*() const;
    bool operator==(const const_iterator& other) const;
    bool operator!=(const const_iterator& other) const { return !(*this == other); }

   protected:
    /// Adopts `it`.
    explicit const_iterator(MetadataReaderImp_const_iterator* it);

   private:
    friend class MetadataReader;
    MetadataReaderImp_const_iterator* position;
  };

  MetadataReader();
  MetadataReader(const MetadataReader& other);
  MetadataReader& operator=(const MetadataReader& other);
  virtual ~MetadataReader();

  const MetadataElement& getValue(const char* key) const;
  const MetadataElement& getValue(const char* key, int n) const;
  bool keyExists(const char* key) const;
  std::vector<std::string> getKeys() const;
  bool empty() const;
  int size() const;
  const_iterator begin() const;
  const_iterator end() const;
  const_iterator find(const char* key) const;
  bool includes(const MetadataReader& other) const;
  bool operator==(const MetadataReader& other) const;

  /// Every element in store order on the standard output.
  void printMetadata() const;
  /// Each distinct key on a line of its own.
  void printKeys() const;
  /// The key as passed with the type and shape of its first element.
  void printProperties(const char* key) const;

 protected:
  /// Replaces the store; the reader owns `store` from now on.
  void setImp(MetadataReaderImp* store);
  /// The store, or null when none was installed.
  MetadataReaderImp* getImp() const { return imp; }

 private:
  const MetadataReaderImp& store() const;

  MetadataReaderImp* imp = nullptr;
};

}  // namespace Vandrel
