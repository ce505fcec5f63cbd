/*
 * Checks the text given for each scanner type number, the fallback text for numbers without a
 * name, and the size of the enumeration.
 */
#include "research/Laserscanner.hpp"

#include <gtest/gtest.h>

using namespace vard::research;

TEST(LaserscannerTest, ScannerTypeNames)
{
    struct Case
    {
        int value;
        const char* name;
    };
    // The last three rows are numbers without a name. Their text holds the value as four
    // upper-case hexadecimal digits, so 254 gives "0x00FE".
    const Case cases[] = {
        {0, "TypeAutomotive"},         {1, "TypeML"},
        {2, "TypeTolvikA0"},           {3, "TypeTolvikXT"},
        {4, "TypeECU"},                {5, "TypeUmboZEL1"},
        {6, "TypeUmboZEL3"},           {7, "TypeUmboZEL3UpsideDown"},
        {8, "TypeUmboZEL3_8Lines"},    {16, "TypeUmboZEL5"},
        {17, "TypeUmboZEL5W"},         {24, "TypeVardTXQ8730512K36"},
        {25, "TypeUmboZEL5W_8Lines"},  {32, "TypeVardTXQ8"},
        {33, "TypeVardTXQ8W"},         {40, "TypeVardTXQ8_8Lines"},
        {41, "TypeVardTXQ8W_8Lines"},  {42, "TypeVardTXQ8_8Lines_Tracking"},
        {48, "TypeUmboZELette"},       {80, "TypeVardKRT32"},
        {81, "TypeVardKRT21"},         {82, "TypeVardOPAL"},
        {83, "TypeVardKRT65"},         {84, "TypeVardPLT71"},
        {85, "TypeVardVUK620"},        {86, "TypeVardVUK840"},
        {87, "TypeVardKRT54"},         {88, "TypeVardG420"},
        {89, "TypeVardG4200"},         {96, "TypeVardTXW2"},
        {129, "TypeVard3DCAM"},        {130, "TypeKinect"},
        {131, "TypeVelumScanner"},     {240, "TypeVardJXA720"},
        {255, "TypeKQD7000"},
        {9, "Unknown Type 0x0009"},    {254, "Unknown Type 0x00FE"},
        {128, "Unknown Type 0x0080"},
    };
    for (const Case& c : cases) {
        // The table holds plain integers so that unnamed values can be listed too; the cast brings
        // them into the enumeration.
        EXPECT_EQ(Laserscanner::scannerTypeToString(static_cast<Laserscanner::ScannerType>(c.value)), c.name)
            << c.value;
    }
    EXPECT_EQ(Laserscanner::TypeUmboZEL3, 6);
    // One byte holds 0 to 255, so 255 in the table is the largest possible value.
    EXPECT_EQ(sizeof(Laserscanner::ScannerType), 1u);
}
