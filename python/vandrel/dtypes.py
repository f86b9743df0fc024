"""Names of the sample types a dataset's dtype takes, as NumPy names them. bool_ is written as
uint8."""

bool_ = "bool"
ubyte = uint8 = "uint8"
sbyte = int8 = "int8"
uint16 = "uint16"
int16 = "int16"
uint32 = "uint32"
int32 = "int32"
float32 = "float32"
float64 = "float64"
