// Event names: every name has its one text, and every text a worker posts in the
// sources stands for a name (a misspelt literal would otherwise fall through the
// window's event table unseen).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "device/port_event.h"

namespace zn417 {
namespace {

TEST(PortEventName, EachNameHasItsOwnTextAndMapsBack) {
    std::set<std::string_view> texts;
    for (PortEventName name : kAllPortEventNames) {
        const std::string_view text = portEventText(name);
        EXPECT_FALSE(text.empty());
        EXPECT_TRUE(texts.insert(text).second) << text;
        EXPECT_EQ(portEventNameOf(text), name) << text;
    }
    EXPECT_EQ(portEventNameOf("Burn Success"), PortEventName::BurnSuccess);
    EXPECT_EQ(portEventNameOf("Write key to e-Fuse start"), PortEventName::WriteKeyStart);
    EXPECT_EQ(portEventNameOf("burn success"), std::nullopt);
    EXPECT_EQ(portEventNameOf("No Such Event"), std::nullopt);
    EXPECT_EQ(PortEvent(3, PortEventName::ProcessBarVal, 45), (PortEvent{3, "ProcessBar Val", 45}));
}

#ifdef ZN417_SOURCE_DIR
// Calls `check(path, text)` with every source of every layer that posts or takes events.
template <typename Check>
int forEachSource(Check check) {
    int files = 0;
    for (const char* layer : {"device", "efuse", "station", "ui", "app"}) {
        const auto dir = std::filesystem::path(ZN417_SOURCE_DIR) / layer;
        if (!std::filesystem::exists(dir)) continue;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
            const auto ext = entry.path().extension();
            if (ext != ".cpp" && ext != ".h") continue;
            ++files;
            std::ifstream in(entry.path());
            std::stringstream text;
            text << in.rdbuf();
            check(entry.path(), text.str());
        }
    }
    return files;
}

// Every event a producer posts as text, in every layer that posts (a literal in a
// PortEvent or a call of PutMessage2UI), maps to a name.
TEST(PortEventName, EveryTextPostedInTheSourcesMaps) {
    const std::regex posted(R"re((PortEvent\s*\{[^}"]*|PutMessage2UI\s*\()"([^"]*)")re");
    std::smatch sample;
    const std::string literal = "MessQueue.post(PortEvent{0, \"Burn Fial\", 0});";
    ASSERT_TRUE(std::regex_search(literal, sample, posted));
    EXPECT_EQ(sample[2], "Burn Fial");
    const int files = forEachSource([&](const auto& path, const std::string& source) {
        for (std::sregex_iterator it(source.begin(), source.end(), posted), end; it != end; ++it)
            EXPECT_TRUE(portEventNameOf((*it)[2].str()).has_value())
                << path << ": \"" << (*it)[2] << "\"";
    });
    EXPECT_GT(files, 10);
}

// Whoever takes events tells them apart by their name, never by comparing the text
// with a literal: a misspelt literal would never match, and the event would pass
// by unseen.
TEST(PortEventName, NoSourceComparesAnEventsTextWithALiteral) {
    const std::regex compared(R"re((->|\.)\s*name\s*[!=]=\s*")re");
    ASSERT_TRUE(std::regex_search("if (event->name == \"Burn Sucess\")", compared));
    forEachSource([&](const auto& path, const std::string& source) {
        std::smatch found;
        EXPECT_FALSE(std::regex_search(source, found, compared))
            << path << ": " << source.substr(static_cast<std::size_t>(found.position()), 60);
    });
}
#endif

}  // namespace
}  // namespace zn417
