// The property page shown by the system's property frame and used with the
// mouse (the `page` form of wine_tests.exe; see PageFrameTests.cpp).
#pragma once

#include <string>

// The DLL must be registered; the screenshot of the frame goes to
// screenshotPath. Runs on a thread of the multithreaded apartment.
void CheckPropertyFrame(const std::string& screenshotPath);
