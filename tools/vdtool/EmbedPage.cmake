# Writes OUT, a C++ source defining the character array NAME with the bytes of IN (a page of the
# tool) and a closing zero; bytes rather than one long literal, which compilers need not take.
file(READ ${IN} hex HEX)
string(REGEX REPLACE "(..)" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){24})" "\\1\n" bytes "${bytes}")
file(WRITE ${OUT} "namespace vdtool {\nextern const char ${NAME}[];\nconst char ${NAME}[] = {\n${bytes}0};\n}\n")
