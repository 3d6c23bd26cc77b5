// Captures what the program writes to standard output, to compare its
// diagnostic lines. GoogleTest writes to standard output too: while a capture
// runs, the text of each failed assertion is also written to the real
// standard output, so that ctest shows why a test failed.
#pragma once

#include <string>
#include <vector>

class StdoutCapture {
public:
    StdoutCapture();                 // starts capturing
    ~StdoutCapture();                // stops, if still capturing
    std::string text();              // everything written so far (keeps capturing)
    std::vector<std::string> lines();
private:
    int saved_ = -1;                 // the original standard output
    int file_ = -1;                  // the capture, an unnamed temporary file
};
