// Boost.JSON and Boost.URL are used without their compiled libraries: their
// sources are built here, once for the whole program. No other file may
// include these two headers, or the linker sees every symbol twice.
#include <boost/json/src.hpp>
#include <boost/url/src.hpp>
