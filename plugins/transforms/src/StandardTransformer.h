#pragma once
// The one transformer class of the standard set: it plans each transform from the two layouts,
// windows and colour tables it was given, then runs row kernels.

#include <memory>
#include <vector>

#include <vandrel/image/Clut.h>
#include <vandrel/image/ImageTransformer.h>

#include "Layout.h"
#include "SampleKernels.h"

namespace Vandrel {
namespace Transforms {

class StandardTransformer : public ImageTransformer {
 public:
  StandardTransformer();
  ~StandardTransformer() override;

  void setDestination(void* data, _dimension<int> size, int rowBytes, const ImageBufferInfo& properties) override;
  void setClut(const Clut& clut) override;
  void setSource(const void* data, _dimension<int> size, int rowBytes, const ImageBufferInfo& properties) override;
  void setSrcClut(const Clut& clut) override;
  void setSrcWindow(float window) override { srcWindow = window; }
  void setSrcLevel(float level) override { srcLevel = level; }
  void setDestWindow(float window) override { destWindow = window; }
  void setDestLevel(float level) override { destLevel = level; }
  void transform() override;

 private:
  void copyDirect(const Layout& s, const Layout& d);
  void convert(const Layout& s, const Layout& d, const struct Plan& plan);
  template <class W>
  void run(const Layout& s, const Layout& d, const Plan& plan, ImageBufferInfo::SampleType srcType,
           ImageBufferInfo::SampleType destType);
  template <class D, class W>
  void packIndices(unsigned char* row, const Layout& d, int bands, int x0, int n, W* const* planes, W bias);
  void resetIndexCache();
  template <class S, class D, class W>
  const D* valueTable(W a, W c, BitsOf<W> top, bool clampFloats, W bias);

  Side src;
  Side dest;
  float srcWindow = kWindowNotSet;
  float srcLevel = kLevelNotSet;
  float destWindow = kWindowNotSet;
  float destLevel = kLevelNotSet;
  // Copies of the tables, so that they stay valid however long the caller's live.
  std::unique_ptr<Clut> srcClut;
  std::unique_ptr<Clut> destClut;
  // Rows staged for alignment and the working planes; they grow and are reused.
  std::vector<double> srcStage;
  std::vector<double> destStage;
  std::vector<double> work;
  // The destination's pixel for each index of an 8-bit index image, made per transform.
  std::vector<double> paletteRow;
  struct IndexCache;
  std::unique_ptr<IndexCache> indexCache;
  // The destination's value for every value of an 8- or 16-bit source band, and what it was made
  // for: kept while the types, window and level stay the same.
  std::vector<double> valueTableData;
  struct ValueTableKey {
    int srcType = -1, destType = -1, workBytes = 0;
    double a = 0, c = 0, bias = 0;
    long long top = 0;
    bool clampFloats = false;
    bool operator==(const ValueTableKey& o) const {
      return srcType == o.srcType && destType == o.destType && workBytes == o.workBytes && a == o.a && c == o.c &&
             bias == o.bias && top == o.top && clampFloats == o.clampFloats;
    }
  } valueTableKey;
};

}  // namespace Transforms
}  // namespace Vandrel
