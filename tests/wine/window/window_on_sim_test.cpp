// The Win32 window against a simulated chip behind the wine COM port $ZN417_COM
// (tests/wine/with_sim.sh): the view and the real operator layer in this process,
// driven as an operator would, by sending the controls their clicks and choices and
// reading their captions and the progress canvas back. Boxes, choosers and the eFuse
// dialog are answered by the view's prompts, never by timing (the one system box,
// drawn for the screenshot, is ended from inside its own modal loop). Also writes
// the screenshots.
#include <gtest/gtest.h>
#include <windows.h>
// after windows.h, which it needs
#include <commctrl.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "store/mac_address.h"
#include "store/sqlite_production_db.h"
#include "store/windows_text.h"
#include "unit/station/preset_settings.h"
#include "unit/station/station_rig.h"
#include "win32/win32_station_view.h"
#include "wine/window/png_file.h"
#include "wine/window/window_capture.h"

namespace zn417::test {
namespace {

using win32::Win32StationView;

std::string comPort() {
    const char* name = std::getenv("ZN417_COM");
    return name != nullptr ? name : "COM7";
}

std::string captionOf(HWND control) {
    wchar_t text[512] = {};
    ::GetWindowTextW(control, text, 512);
    return utf8FromWide(text);
}

// Answers from queues: Ok and yes by default, files in order (none when empty).
// A box can instead be shown for real and captured, then answered No.
class ScriptedPrompts : public win32::OperatorPrompts {
  public:
    bool showBox(HWND owner, const Box& box) override {
        boxes.push_back(box);
        if (captureBoxInto != nullptr) return showAndCapture(owner, box);
        return true;
    }
    std::optional<std::string> chooseOpenFile(HWND, const std::vector<std::string>&) override {
        return next();
    }
    std::optional<std::string> chooseSaveFile(HWND, const std::vector<std::string>&) override {
        return next();
    }
    // The eFuse dialog: its title and fields noted, then ended by its Cancel button.
    bool runModal(win32::EfuseDialog& dialog) override {
        efuseTitle = captionOf(dialog.window);
        efuseMac2Editable = ::IsWindowEnabled(dialog.mac2Entry) != FALSE;
        ::SendMessageW(dialog.cancelButton, BM_CLICK, 0, 0);
        return dialog.ended() && dialog.accepted();
    }

    std::vector<std::string> texts(Box::Icon icon) const {
        std::vector<std::string> out;
        for (const auto& box : boxes)
            if (box.icon == icon) out.push_back(box.text);
        return out;
    }

    std::vector<Box> boxes;
    std::deque<std::string> files;
    Capture* captureBoxInto = nullptr;  // the next box, shown as the system's
    std::string efuseTitle;
    bool efuseMac2Editable = false;

  private:
    std::optional<std::string> next() {
        if (files.empty()) return std::nullopt;
        std::string file = files.front();
        files.pop_front();
        return file;
    }

    // The system's box, captured from inside its own modal loop (a hook on this
    // thread sees it activate; a timer of the box's then draws it and ends it).
    bool showAndCapture(HWND owner, const Box& box) {
        static Capture* target = nullptr;
        static HHOOK hook = nullptr;
        target = captureBoxInto;
        captureBoxInto = nullptr;
        hook = ::SetWindowsHookExW(
            WH_CBT,
            [](int code, WPARAM wParam, LPARAM lParam) -> LRESULT {
                if (code == HCBT_ACTIVATE) {
                    ::SetTimer(reinterpret_cast<HWND>(wParam), 1, 1,
                               [](HWND shown, UINT, UINT_PTR id, DWORD) {
                                   ::KillTimer(shown, id);
                                   *target = captureWindow(shown);
                                   ::EndDialog(shown, IDNO);
                               });
                }
                return ::CallNextHookEx(hook, code, wParam, lParam);
            },
            nullptr, ::GetCurrentThreadId());
        win32::SystemPrompts system;
        const bool answer = system.showBox(owner, box);
        ::UnhookWindowsHookEx(hook);
        return answer;
    }
};

// The tooltip a control shows (a row's whole reason).
std::string tipOf(const Win32StationView& view, HWND control) {
    wchar_t text[512] = {};
    TOOLINFOW tool{};
    tool.cbSize = sizeof(tool);
    tool.hwnd = view.window();
    tool.uId = reinterpret_cast<UINT_PTR>(control);
    tool.lpszText = text;
    ::SendMessageW(view.reasonTips, TTM_GETTEXTW, 512, reinterpret_cast<LPARAM>(&tool));
    return utf8FromWide(text);
}

std::filesystem::path screenshotDir() {
    return std::filesystem::path(ZN417_SCREENSHOT_DIR);
}

void saveScreenshot(const Capture& capture, const std::string& name) {
    std::filesystem::create_directories(screenshotDir());
    EXPECT_TRUE(writePng(screenshotDir() / name, capture.width, capture.height, capture.pixels));
}

constexpr std::uint32_t kBlue = 0x0000FF, kRed = 0xFF0000, kGreen = 0x00FF00, kWhite = 0xFFFFFF;

struct WindowRig {
    // settings: what download_cfg.ini holds when the window starts.
    explicit WindowRig(const Settings& settings = {}) : preset(settings) {
        ::ShowWindow(view.window(), SW_SHOWNOACTIVATE);
    }

    // Runs the UI loop (and with it the 400 ms poll) until `done` holds, bounded so
    // that a fault cannot hang the suite.
    bool pumpUntil(const std::function<bool()>& done,
                   std::chrono::seconds bound = std::chrono::seconds(60)) {
        const auto end = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < end) {
            MSG message;
            while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
                ::TranslateMessage(&message);
                ::DispatchMessageW(&message);
            }
            if (done()) return true;
            ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        }
        return false;
    }

    static void click(HWND button) { ::SendMessageW(button, BM_CLICK, 0, 0); }

    // What an operator's choice in a drop-down list sends: the list is refreshed
    // as it drops down, the item selected, and the window told.
    void choose(HWND list, const std::string& text) {
        const int id = ::GetDlgCtrlID(list);
        ::SendMessageW(view.window(), WM_COMMAND, MAKEWPARAM(id, CBN_DROPDOWN),
                       reinterpret_cast<LPARAM>(list));
        const std::wstring wide = wideFromUtf8(text);
        const auto index = ::SendMessageW(list, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                          reinterpret_cast<LPARAM>(wide.c_str()));
        ASSERT_NE(index, CB_ERR) << text << " is not listed";
        ::SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
        ::SendMessageW(view.window(), WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE),
                       reinterpret_cast<LPARAM>(list));
    }

    // The canvas's pixel on its middle line, as its own paint draws it.
    std::uint32_t barPixel(int row, int x) const {
        return captureClient(view.rows[static_cast<std::size_t>(row)].DownloadProgressbar)
            .at(x, 11);
    }

    void openRow0() {
        choose(view.rows[0].comboCOM, comPort());
        click(view.rows[0].OpenUartButton);
        ASSERT_EQ(captionOf(view.rows[0].OpenUartButton), "关闭")
            << captionOf(view.rows[0].StatusLabel);
    }

    void chooseImage(const std::string& bytes) {
        const auto file = dir.path() / "image.bin";
        putFile(file, bytes);
        prompts.files.push_back(file.string());
        click(view.ImageOpenButton);
        EXPECT_EQ(captionOf(view.ImagePathEntry), file.string());
    }

    bool burnEnds() {
        return pumpUntil([&] { return captionOf(view.StartDownloadButton) == "开始烧录"; });
    }

    StationDir dir;  // first: the layer's files live here
    struct Preset {
        explicit Preset(const Settings& settings) { presetSettings(settings); }
    } preset;
    ScriptedPrompts prompts;
    Win32StationView view{{}, &prompts};
};

std::string image(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return bytes;
}

TEST(WindowOnSim, OpensARowBurnsInBothModesAndReadsTheFlashBack) {
    const std::string bytes = image(64 * 1024);
    WindowRig rig({{"BinFileSize", std::to_string(bytes.size())}});  // the read-back's
    Win32StationView& view = rig.view;
    EXPECT_EQ(captionOf(view.window()), "ZN417 Download Tool beta");
    rig.chooseImage(bytes);
    rig.choose(view.BaudrateList, "921600");
    rig.openRow0();
    EXPECT_EQ(rig.barPixel(0, 100), kWhite);
    // The open row keeps its port: its list takes no input until the row is closed.
    EXPECT_FALSE(::IsWindowEnabled(view.rows[0].comboCOM));
    EXPECT_TRUE(::IsWindowEnabled(view.rows[1].comboCOM));
    saveScreenshot(captureWindow(view.window()), "windows_idle.png");

    int burns = 0;
    for (HWND mode : {view.BurnXip, view.BurnAll}) {
        SCOPED_TRACE(captionOf(mode));
        rig.click(mode);
        rig.click(view.StartDownloadButton);
        EXPECT_EQ(captionOf(view.StartDownloadButton), "停止烧录");
        EXPECT_FALSE(::IsWindowEnabled(view.BurnXip));
        EXPECT_FALSE(::IsWindowEnabled(view.BaudrateList));
        ASSERT_TRUE(rig.burnEnds());
        ++burns;
        EXPECT_EQ(captionOf(view.BurnSuccessLabel), std::to_string(burns));
        EXPECT_EQ(captionOf(view.BurnFailLabel), "0");
        // A finished bar is green to the canvas's last pixel, outlined in black.
        EXPECT_EQ(rig.barPixel(0, 100), kGreen);
        EXPECT_EQ(rig.barPixel(0, 197), kGreen);
        EXPECT_EQ(rig.barPixel(0, 199), 0u);
        EXPECT_EQ(rig.barPixel(0, 1), kWhite);
        EXPECT_TRUE(::IsWindowEnabled(view.BurnXip));
    }
    EXPECT_EQ(::SendMessageW(view.BurnAll, BM_GETCHECK, 0, 0), BST_CHECKED);
    EXPECT_NE(fileText("download_cfg.ini").find("\r\n"), std::string::npos);
    EXPECT_NE(fileText("record.txt").find("Success:2 Fail:0\r\n"), std::string::npos);

    // The full burn wrote the image from the flash's start: reading it back gives it.
    const auto back = rig.dir.path() / std::filesystem::u8path("回读.bin");
    rig.prompts.files.push_back(utf8FromWide(back.wstring()));
    rig.click(view.rows[0].ReadBackButton);
    ASSERT_TRUE(rig.pumpUntil([&] { return !rig.prompts.texts(Box::Icon::Information).empty(); }));
    EXPECT_EQ(rig.prompts.texts(Box::Icon::Information)[0], "读取完毕");
    EXPECT_TRUE(rig.prompts.texts(Box::Icon::Error).empty());
    EXPECT_TRUE(fileText(back) == bytes);
    EXPECT_TRUE(
        rig.pumpUntil([&] { return captionOf(view.rows[0].ReadBackButton) == "读取Flash"; }));

    // The eFuse settings read from the chip open the dialog; Cancel leaves them.
    rig.click(view.EfuseConfButton);
    ASSERT_TRUE(rig.pumpUntil([&] { return !rig.prompts.efuseTitle.empty(); }));
    EXPECT_EQ(rig.prompts.efuseTitle, "Efuse Write");
    EXPECT_TRUE(rig.prompts.efuseMac2Editable);  // a fresh chip's MAC2 is blank
    EXPECT_TRUE(rig.prompts.texts(Box::Icon::Error).empty());

    // "写入Efuse" writes only what the operator's fields add: Cancel added nothing, so
    // the write is refused with a box before any question.
    const std::size_t warned = rig.prompts.texts(Box::Icon::Warning).size();
    Capture refused;
    rig.prompts.captureBoxInto = &refused;
    rig.click(view.EfuseWriteButton);
    rig.prompts.captureBoxInto = nullptr;
    ASSERT_EQ(rig.prompts.texts(Box::Icon::Error).size(), 1u);
    EXPECT_NE(rig.prompts.texts(Box::Icon::Error)[0].find("没有需要写入的内容"), std::string::npos)
        << rig.prompts.texts(Box::Icon::Error)[0];
    EXPECT_EQ(rig.prompts.texts(Box::Icon::Warning).size(), warned);
    EXPECT_TRUE(::IsWindowEnabled(view.EfuseWriteButton));
    ASSERT_GT(refused.width, 0);
    Capture shot = captureWindow(view.window());
    shot.overlay(refused, (shot.width - refused.width) / 2, (shot.height - refused.height) / 2);
    saveScreenshot(shot, "windows_efuse_write_refused.png");
}

TEST(WindowOnSim, AStopMidBurnCountsAFailureAndTheNextBurnSucceeds) {
    WindowRig rig;
    Win32StationView& view = rig.view;
    rig.chooseImage(image(512 * 1024));
    rig.choose(view.BaudrateList, "921600");
    rig.openRow0();
    rig.click(view.BurnAll);  // the chip holds the last test's image, not a firmware
    rig.click(view.StartDownloadButton);
    // Blue past 20 %: the transfer runs.
    ASSERT_TRUE(rig.pumpUntil([&] { return rig.barPixel(0, 40) == kBlue; }));
    saveScreenshot(captureWindow(view.window()), "windows_burning.png");
    rig.click(view.StartDownloadButton);  // stop
    EXPECT_EQ(captionOf(view.StartDownloadButton), "开始烧录");
    ASSERT_TRUE(rig.pumpUntil([&] { return captionOf(view.BurnFailLabel) == "1"; }));
    EXPECT_EQ(captionOf(view.BurnSuccessLabel), "0");
    EXPECT_EQ(captionOf(view.rows[0].StatusLabel), "已停止");
    EXPECT_EQ(tipOf(view, view.rows[0].DownloadProgressbar), "已停止");
    // Red over the whole bar, whatever the burn reached.
    EXPECT_EQ(rig.barPixel(0, 30), kRed);
    EXPECT_EQ(rig.barPixel(0, 197), kRed);
    saveScreenshot(captureWindow(view.window()), "windows_failed_row.png");

    rig.click(view.StartDownloadButton);
    ASSERT_TRUE(rig.burnEnds());
    EXPECT_EQ(captionOf(view.BurnSuccessLabel), "1");
    EXPECT_EQ(captionOf(view.rows[0].StatusLabel), "");
    EXPECT_EQ(rig.barPixel(0, 100), kGreen);

    // The clear press asks first (the system's box, drawn over the window); No keeps
    // the counts.
    Capture box;
    rig.prompts.captureBoxInto = &box;
    rig.click(view.ResetButton);
    ASSERT_EQ(rig.prompts.boxes.back().text, "确认清除记录？");
    ASSERT_GT(box.width, 0);
    Capture shot = captureWindow(view.window());
    shot.overlay(box, (shot.width - box.width) / 2, (shot.height - box.height) / 2);
    saveScreenshot(shot, "windows_box.png");
    EXPECT_EQ(captionOf(view.BurnSuccessLabel), "1");
    EXPECT_EQ(captionOf(view.BurnFailLabel), "1");
}

// A close press on the burning row asks first: No leaves the burn alone; Yes stops it
// the safe way (the transfer cancelled on the chip), counts and records its result,
// and only then closes the port.
TEST(WindowOnSim, AClosePressOnTheBurningRowAsksThenStopsRecordsAndCloses) {
    WindowRig rig;
    Win32StationView& view = rig.view;
    rig.chooseImage(image(512 * 1024));
    rig.choose(view.BaudrateList, "921600");
    rig.openRow0();
    rig.click(view.BurnAll);
    rig.click(view.StartDownloadButton);
    ASSERT_TRUE(rig.pumpUntil([&] { return rig.barPixel(0, 40) == kBlue; }));

    Capture asked;
    rig.prompts.captureBoxInto = &asked;  // shown as the system's box, answered No
    rig.click(view.rows[0].OpenUartButton);
    ASSERT_EQ(rig.prompts.texts(Box::Icon::Question).size(), 1u);
    EXPECT_NE(rig.prompts.texts(Box::Icon::Question)[0].find("停止它的烧录"), std::string::npos);
    EXPECT_EQ(captionOf(view.rows[0].OpenUartButton), "关闭");
    EXPECT_EQ(captionOf(view.StartDownloadButton), "停止烧录");
    ASSERT_GT(asked.width, 0);
    Capture shot = captureWindow(view.window());
    shot.overlay(asked, (shot.width - asked.width) / 2, (shot.height - asked.height) / 2);
    saveScreenshot(shot, "windows_close_press_asked.png");

    rig.click(view.rows[0].OpenUartButton);  // Yes
    EXPECT_EQ(captionOf(view.rows[0].OpenUartButton), "打开");
    EXPECT_EQ(captionOf(view.BurnFailLabel), "1");
    ASSERT_TRUE(rig.burnEnds());
    EXPECT_NE(fileText("record.txt").find("Success:0 Fail:1"), std::string::npos);
}

// The line's side in the window: SetUserMac = 1 draws the chip's second MAC from the
// station's SQLite file, the burn stores one result with it, and the state beside the
// counters names the database. Last: it burns the chip's WIFI_MAC2 for good.
TEST(WindowOnSim, SetUserMacGivesTheChipAPoolAddressAndTheWindowShowsTheDatabase) {
    WindowRig rig({{"SetUserMac", "1"}, {"SetDbUrl", "sqlite:line.db"}});
    Win32StationView& view = rig.view;
    constexpr std::uint64_t kFirst = 0x0200'0000'3000ull;  // 02:00:00:00:30:00
    SqliteProductionDb(rig.dir.path() / "line.db").addMacBlock(kFirst, 4);
    rig.chooseImage(image(4096));
    rig.choose(view.BaudrateList, "921600");
    rig.openRow0();
    rig.click(view.BurnAll);  // the last test's burn was stopped: no firmware on the chip
    rig.click(view.StartDownloadButton);
    ASSERT_TRUE(rig.burnEnds());
    EXPECT_EQ(captionOf(view.BurnSuccessLabel), "1") << captionOf(view.rows[0].StatusLabel);
    EXPECT_TRUE(rig.prompts.texts(Box::Icon::Error).empty());
    EXPECT_TRUE(rig.pumpUntil([&] { return captionOf(view.DatabaseLabel) == "数据库: 本机文件"; }))
        << captionOf(view.DatabaseLabel);

    SqliteProductionDb db(rig.dir.path() / "line.db");
    const auto stored = db.resultsSince({});
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_TRUE(stored[0].entry.success);
    EXPECT_EQ(stored[0].entry.wifiMac2, macAddressText(kFirst));
    EXPECT_EQ(db.showMac(kFirst)->state, MacState::burned);
    EXPECT_EQ(db.showMac(kFirst)->wifiMac1, stored[0].entry.wifiMac1);
    EXPECT_EQ(db.macCounts().free, 3u);
}

}  // namespace
}  // namespace zn417::test
