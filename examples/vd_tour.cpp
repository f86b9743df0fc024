// A short walk through what the library offers: exceptions, handles, geometry and the stream encoding.
#include <vandrel/vd_common.h>

#include <cstdio>
#include <sstream>

using namespace Vandrel;

int main() {
  using Rect = _rect<int, CoordinateSystemProperties::Screen>;

  // A 640 x 480 view centred on a point of interest, clipped to a 1000 x 700 image.
  Rect view(_dimension<int>(640, 480), _point<int>(900, 100), Rect::Center);
  std::printf("view   (%d, %d) to (%d, %d)\n", view.ul.x, view.ul.y, view.lr.x, view.lr.y);
  view.intersect(Rect(_dimension<int>(1000, 700)));
  std::printf("clipped (%d, %d) to (%d, %d), %d x %d\n", view.ul.x, view.ul.y, view.lr.x, view.lr.y, view.getWidth(),
              view.getHeight());

  // Sizes serialize in either byte order.
  std::stringstream stream;
  VD_saveTo(stream, view.getDimensions(), ENDIAN_LITTLE);
  _dimension<int> back;
  VD_loadFrom(stream, &back, ENDIAN_LITTLE);
  std::printf("serialized %zu bytes, read back %d x %d\n", stream.str().size(), back.getWidth(), back.getHeight());

  // A damaged stream is refused with the library's exception.
  std::istringstream damaged("\x01\x02");
  try {
    VD_loadFrom(damaged, &back, ENDIAN_BIG);
  } catch (const IOException& e) {
    std::printf("damaged stream: %s\n", e.what());
  }

  // Handles share one object and free it with the last copy.
  SmartPointer<Rect> shared(new Rect(view));
  SmartPointer<Rect> copy(shared);
  std::printf("shared rectangle width %d\n", copy->getWidth());
  return 0;
}
