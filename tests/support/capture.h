// Captures what the program writes to standard output, to compare its
// diagnostic lines.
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
    std::string path_;               // the temporary file that takes the output
};
