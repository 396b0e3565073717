#pragma once
// SimpleIni, 8-bit characters with case-insensitive section and key names.
// Include this instead of <SimpleIni.h>: the wide-character converters are
// not needed and their header is not installed. The packaged header keeps its
// template bodies behind SI_IMPLEMENTATION, so they are compiled in here.
#ifndef SI_NO_CONVERSION
#define SI_NO_CONVERSION
#endif
#ifndef SI_IMPLEMENTATION
#define SI_IMPLEMENTATION
#endif
#include <SimpleIni.h>

using IniDocument = CSimpleIniA;
