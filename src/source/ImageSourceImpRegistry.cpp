/*
 * Finds the factory that can open an image, by MIME type, file extension or format number. One map
 * serves all three, with a prefix on each key to keep the kinds apart. Installing fills the map,
 * the lookups read it without adding entries, and create uses it to build the implementation
 * behind an ImageSource. The code takes no lock, so callers must not change and read the registry
 * at the same time.
 */
#include <vandrel/source/ImageSourceImpRegistry.h>

#include <map>

#include <vandrel/common/Exception.h>
#include <vandrel/file/FileSpecification.h>
#include <vandrel/source/ImageSource.h>
#include <vandrel/util/StringUtils.h>

namespace Vandrel {

namespace {

// Ordering without case makes "ext=TIF" and "ext=tif" the same entry.
struct NoCaseLess {
  bool operator()(const std::string& a, const std::string& b) const { return StringUtils::compare_no_case(a, b) < 0; }
};

using FactoryMap = std::map<std::string, SmartPointer<ImageSourceImpFactory>, NoCaseLess>;

// Null until the first installFactory. Deliberately never freed at exit: factories may live in
// plug-ins that are gone by then.
FactoryMap* registry = nullptr;

const char kUnrecognized[] = "Unrecognized file type.";

// Uses find because operator[] would insert an empty handle for an unknown key, which has would
// then report as supported.
SmartPointer<ImageSourceImpFactory> lookUp(const std::string& key) {
  if (!registry) return SmartPointer<ImageSourceImpFactory>();
  const auto it = registry->find(key);
  return it == registry->end() ? SmartPointer<ImageSourceImpFactory>() : it->second;
}

bool has(const std::string& key) { return registry && registry->count(key) != 0; }

std::string idKey(VDImageFormatID id) { return "fmtid=" + StringUtils::itoa(static_cast<int>(id)); }
// Building a std::string from a null pointer is undefined, so null becomes an empty string and is
// looked up like any other key.
std::string text(const char* s) { return s ? s : ""; }

}  // namespace

ImageSourceImpFactory::ImageSourceImpFactory() = default;
ImageSourceImpFactory::ImageSourceImpFactory(const ImageSourceImpFactory&) = default;
ImageSourceImpFactory& ImageSourceImpFactory::operator=(const ImageSourceImpFactory&) = default;
ImageSourceImpFactory::~ImageSourceImpFactory() = default;

// A null factory still creates the map but adds nothing. All three lists are fetched before the
// first entry is written, so an exception from the factory leaves existing entries alone. A later
// factory replaces an earlier one under the same key.
void ImageSourceImpRegistry::installFactory(ImageSourceImpFactory* factory) {
  if (!registry) registry = new FactoryMap;
  if (!factory) return;
  const SmartPointer<ImageSourceImpFactory> handle(factory);
  const std::vector<std::string> mimes = factory->getMimeTypes();
  const std::vector<VDImageFormatID> ids = factory->getFormatIDs();
  const std::vector<std::string> exts = factory->getExtensions();
  for (const std::string& m : mimes) (*registry)["mime=" + m] = handle;
  for (const std::string& e : exts) (*registry)["ext=" + e] = handle;
  for (VDImageFormatID id : ids) (*registry)[idKey(id)] = handle;
}

SmartPointer<ImageSourceImpFactory> ImageSourceImpRegistry::getFactory(VDImageFormatID id) { return lookUp(idKey(id)); }

SmartPointer<ImageSourceImpFactory> ImageSourceImpRegistry::getFactoryForMime(const char* mime) {
  return lookUp("mime=" + text(mime));
}

SmartPointer<ImageSourceImpFactory> ImageSourceImpRegistry::getFactoryForExt(const char* ext) {
  return lookUp("ext=" + text(ext));
}

bool ImageSourceImpRegistry::supportsFormat(VDImageFormatID id) { return has(idKey(id)); }
bool ImageSourceImpRegistry::supportsMime(const char* mime) { return has("mime=" + text(mime)); }
bool ImageSourceImpRegistry::supportsExt(const char* ext) { return has("ext=" + text(ext)); }

// A suffix decides alone: only its factory is tried, and that factory's exceptions reach the
// caller. Without a suffix the candidates are tried in key order until one returns without
// throwing; a factory stored under several keys can be tried more than once.
SmartPointer<ImageSourceImp> ImageSourceImpRegistry::create(const FileSpecification& file) {
  if (!registry) throw Exception(kUnrecognized);
  SmartPointer<ImageSourceImp> result;
  const std::string suffix = file.getSuffix();
  if (!suffix.empty()) {
    const SmartPointer<ImageSourceImpFactory> factory = getFactoryForExt(suffix.c_str());
    if (factory.get()) result = factory->create(file);
  } else {
    // Walk a snapshot: a factory's create may install or clear factories.
    std::vector<SmartPointer<ImageSourceImpFactory>> candidates;
    candidates.reserve(registry->size());
    for (const auto& entry : *registry) candidates.push_back(entry.second);
    for (const auto& factory : candidates) {
      try {
        result = factory->create(file);
      } catch (...) {
        continue;
      }
      break;
    }
  }
  if (!result.get()) throw Exception(kUnrecognized);
  return result;
}

// Resetting the pointer lets a later installFactory start with a new map.
void ImageSourceImpRegistry::clear() {
  delete registry;
  registry = nullptr;
}

}  // namespace Vandrel
