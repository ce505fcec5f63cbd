// Loading one configuration block of many parameters, in the text form (as a
// file or a SetConfigValues command carries it) and in the XML form, for
// 10,000 to 1,000,000 parameters. Each load is printed beside the same input
// taken into a plain std::map (the text split into words; the XML parsed by
// TinyXML and walked), the least a reader of the block can do, and the
// largest size beside the smallest: a throughput ratio near the baseline's
// own means the load time grows linearly with the parameter count.
#include "BenchRatio.hpp"
#include "QuietTrace.hpp"

#include "research/config/ConfigValues.hpp"
#include "research/config/FileConfigValues.hpp"

#include <tinyxml2.h>

#include <map>
#include <sstream>
#include <string>

using namespace vard::research;

namespace {

std::string parameterName(std::int64_t i)
{
    // Mixed case, as real parameter names are.
    return "Param" + std::to_string(i) + "Gain";
}

std::string blockText(std::int64_t count)
{
    std::string text = "BEGIN Worker \"big\"\n";
    for (std::int64_t i = 0; i < count; ++i) {
        text += "  " + parameterName(i) + " = " + std::to_string(i * 7) + "\n";
    }
    return text + "END\n";
}

std::string xmlText(std::int64_t count)
{
    std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<quorelconf>\n<system/>\n<canparserlist/>\n"
                       "<processinggraph>\n<configlist>\n<config type=\"Worker\" name=\"big\">\n";
    for (std::int64_t i = 0; i < count; ++i) {
        text += "<param name=\"" + parameterName(i) + "\">" + std::to_string(i * 7) + "</param>\n";
    }
    return text + "</config>\n</configlist>\n<connectionlist/>\n</processinggraph>\n</quorelconf>\n";
}

void BM_PlainMapOfWords(benchmark::State& state)
{
    const std::string text = blockText(state.range(0));
    for (auto _ : state) {
        std::istringstream in(text);
        std::map<std::string, std::string> values;
        std::string name;
        std::string equals;
        std::string value;
        std::getline(in, name);
        while (in >> name >> equals >> value) {
            values.emplace(name, value);
        }
        benchmark::DoNotOptimize(values.size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The XML form's baseline: the document parsed by TinyXML and its param
// elements stored in a plain std::map.
void BM_PlainXmlParse(benchmark::State& state)
{
    const std::string text = xmlText(state.range(0));
    for (auto _ : state) {
        tinyxml2::XMLDocument doc;
        doc.Parse(text.data(), text.size());
        std::map<std::string, std::string> values;
        const tinyxml2::XMLElement* config = doc.FirstChildElement("quorelconf")
                                                 ->FirstChildElement("processinggraph")
                                                 ->FirstChildElement("configlist")
                                                 ->FirstChildElement("config");
        for (const tinyxml2::XMLElement* p = config->FirstChildElement("param"); p != nullptr;
             p = p->NextSiblingElement("param")) {
            values.emplace(p->Attribute("name"), p->GetText());
        }
        benchmark::DoNotOptimize(values.size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_ReadTextBlock(benchmark::State& state)
{
    benchtrace::quiet();
    const std::string text = blockText(state.range(0));
    for (auto _ : state) {
        std::istringstream in(text);
        ConfigValues block;
        block.read(in, 1);
        if (block.size() != static_cast<std::size_t>(state.range(0))) {
            state.SkipWithError("block not read whole");
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_ReadXmlFile(benchmark::State& state)
{
    benchtrace::quiet();
    const std::string text = xmlText(state.range(0));
    for (auto _ : state) {
        std::istringstream in(text);
        FileConfigValues config;
        config.readXML(in);
        if (config.getConfigValues().begin()->second.size() != static_cast<std::size_t>(state.range(0))) {
            state.SkipWithError("block not read whole");
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

constexpr std::int64_t kSizes[] = {10000, 100000, 1000000};

void sizes(benchmark::internal::Benchmark* b)
{
    for (const std::int64_t n : kSizes) {
        b->Arg(n);
    }
    b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_PlainMapOfWords)->Apply(sizes);
BENCHMARK(BM_PlainXmlParse)->Apply(sizes);
BENCHMARK(BM_ReadTextBlock)->Apply(sizes);
BENCHMARK(BM_ReadXmlFile)->Apply(sizes);

const bool registered = [] {
    for (const std::int64_t n : kSizes) {
        const std::string arg = "/" + std::to_string(n);
        benchratio::addRatio("BM_ReadTextBlock" + arg, "BM_PlainMapOfWords" + arg);
        benchratio::addRatio("BM_ReadXmlFile" + arg, "BM_PlainXmlParse" + arg);
    }
    // Parameters per second at 1,000,000 against 10,000: linear growth keeps
    // it near the plain map's own ratio (a pass over the block per
    // parameter would make it 0.01).
    benchratio::addRatio("BM_ReadTextBlock/1000000", "BM_ReadTextBlock/10000");
    benchratio::addRatio("BM_ReadXmlFile/1000000", "BM_ReadXmlFile/10000");
    benchratio::addRatio("BM_PlainMapOfWords/1000000", "BM_PlainMapOfWords/10000");
    benchratio::addRatio("BM_PlainXmlParse/1000000", "BM_PlainXmlParse/10000");
    return true;
}();

} // namespace

BENCH_RATIO_MAIN()
