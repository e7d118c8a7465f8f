// PNG pictures on Windows: the converter the Linux build runs (rsvg-convert)
// is not there, so only SVG plots are made.
#include "host/report/SvgToPng.h"

std::string FindSvgConverter()
{
    return {};
}

HRESULT ConvertSvgToPng(const std::string&, int, std::string* error)
{
    if (error) *error = "PNG plots need rsvg-convert, which the Windows build does not run; write the plot as .svg";
    return E_FAIL;
}
