// The converter program: its command line, and the run from the banner to
// the exit status. main() only hands its arguments over.
#pragma once

#include <functional>
#include <string>

class Converter;
namespace vard::research {
class UntimedReplay;
}

class ConverterProgram
{
public:
    // The command line as the program reads it: only 4 or 5 arguments after
    // the program name are looked at; every argument is compared with the
    // option words, a later occurrence wins.
    struct CommandLine
    {
        std::string inputFileName;
        std::string outputName;
        bool onlyFirstEcho = false;
        // The polar table: the output name, with ".csv" added unless it ends
        // so; the Cartesian table: the name without ".csv", then ".3d.csv".
        std::string polarFileName() const;
        std::string cartesianFileName() const;
    };

    static CommandLine parse(int argc, const char* const argv[]);

    // Writes progress texts to standard output and trace lines to standard
    // error; returns the exit status.
    static int run(int argc, const char* const argv[]);

private:
    // Replays the opened recording into the converter and closes its
    // tables; the exit status (1 after any failure, which is traced).
    static int convert(Converter& converter, vard::research::UntimedReplay& replay);
    // Runs a step of the conversion; an exception ends it with its trace
    // line and status 1.
    static int guarded(const std::function<int()>& step);
};
