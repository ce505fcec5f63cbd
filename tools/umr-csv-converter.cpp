// umr-csv-converter: writes the scans of one UMR recording as two CSV tables.
#include "ConverterProgram.hpp"

int main(int argc, char* argv[])
{
    return ConverterProgram::run(argc, argv);
}
