// Reads a small image through the formats umbrella: what an application linking vd_formats does.
#include <vandrel/formats.h>
#include <vandrel/vd_common.h>

#include <cstdio>
#include <fstream>

int main(int argc, char** argv) {
  using namespace Vandrel;
  const char* path = argc > 1 ? argv[1] : "consumer.pgm";
  {
    std::ofstream out(path, std::ios::binary);
    out << "P5\n3 2\n255\n";
    out.write("\x01\x02\x03\x04\x05\x06", 6);
  }
  try {
    registerStandardFormats();
    SmartPointer<ImageSource> source = openImage(path);
    if (source->getWidth() != 3 || source->getHeight() != 2) return 1;
  } catch (const Exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 2;
  }
  std::puts("formats consumer ok");
  return 0;
}
