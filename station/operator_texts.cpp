#include "station/operator_texts.h"

#include <optional>
#include <utility>
#include <vector>

namespace zn417 {

namespace {

// English clause and its Chinese text. "{}" stands for a part that is carried
// over, in the same order (itself translated when the table knows it: a cause
// inside a cause). A pattern without "{}" matches the whole clause only; the first
// match wins, so a suffix that wraps a whole cause comes first, and the longer of
// two patterns that share a start before the shorter.
constexpr std::pair<std::string_view, std::string_view> kReasons[] = {
    // What a failed read-back kept of its data, after its cause.
    {"{} (kept in {})", "{}（已保存的部分: {}）"},
    {"{} (nothing kept)", "{}（没有数据可保存）"},
    {"{} (not kept: {})", "{}（未保存: {}）"},
    // Stops and ports.
    {"job stopped", "已停止"},
    {"sync port error after the stop", "停止后芯片未能重新同步"},
    {"sync port error: {}", "串口同步失败: {}"},
    {"sync port error", "串口同步失败"},
    {"adapter gone ({} at USB {})", "串口适配器已拔出 ({}，USB 位置 {})"},
    {"adapter gone ({})", "串口适配器已拔出 ({})"},
    {"looking for the adapter", "等待适配器重新接入"},
    {"port disconnected", "串口已断开"},
    {"port disconnected: {}", "串口已断开: {}"},
    {"port closed", "串口已关闭"},
    {"port not open", "串口未打开"},
    {"port {} is in use", "串口 {} 正被占用"},
    {"write timed out", "写串口超时"},
    {"write failed: {}", "写串口失败: {}"},
    {"a job is already running on this port", "该串口已有任务在运行"},
    {"Burn Fail", "烧录失败"},
    // The image and the flash.
    {"cannot open image {}", "无法打开固件 {}"},
    {"image read error", "固件读取错误"},
    {"empty image", "固件为空"},
    {"image is {} bytes, the flash holds {} bytes", "固件 {} 字节，超过 Flash 容量 {} 字节"},
    {"no flash answered: JEDEC {}", "芯片无 Flash 应答: JEDEC {}"},
    {"flash erase not confirmed", "Flash 擦除未确认"},
    {"flash differs from the image at offset {}", "Flash 与固件在偏移 {} 处不同"},
    {"verify failed: {}", "校验失败: {}"},
    {"read-back failed: {}", "回读失败: {}"},
    {"second read: {}", "第二次读取: {}"},
    {"the two reads differ first at offset {}", "两次读取在偏移 {} 处首次不同"},
    {"read size {} bytes is more than the flash holds ({} bytes)",
     "读取大小 {} 字节超过 Flash 容量（{} 字节）"},
    {"read {} of {} bytes: a short dump, the chip's line end and prompt came at offset {}",
     "只读到 {} / {} 字节: 数据不足，芯片的行尾和提示符出现在偏移 {}"},
    {"read {} of {} bytes: {}", "只读到 {} / {} 字节: {}"},
    {"short dump: the chip's line end came at offset {}, {} byte(s) before the asked {} (bytes "
     "lost on the line)",
     "数据不足: 芯片的行尾出现在偏移 {}，早了 {} 字节（要求 {} 字节，线路上丢失了字节）"},
    {"the chip's line end and prompt did not follow the {} bytes (stray bytes ahead of the data, "
     "or noise)",
     "{} 字节之后不是芯片的行尾和提示符（数据前有杂散字节或噪声）"},
    {"no echo of {}", "芯片没有回显 {}"},
    {"stopped on request", "已按要求停止"},
    {"the chip fell silent for {} s", "芯片 {} 秒没有数据"},
    {"not done after {} s", "{} 秒后仍未完成"},
    // The transfer.
    {"Meta Xmodem fails", "Meta Xmodem 失败"},
    {"Xmodem fails: no receiver", "Xmodem 失败: 芯片未接收"},
    {"transfer failed: {}", "传输失败: {}"},
    {"block {} not acknowledged after {} sends{}", "第 {} 块发送 {} 次未被确认{}"},
    {"block {}: the line does not fall quiet", "第 {} 块: 线路不停地有数据"},
    {"end of transfer: the line does not fall quiet", "传输结束: 线路不停地有数据"},
    {"end of transfer not acknowledged{}", "传输结束未被确认{}"},
    {"the receiver cancelled the transfer", "芯片取消了传输"},
    {"the receiver refused the transfer", "芯片拒绝了传输"},
    {"the receiver did not start the transfer", "芯片未开始接收"},
    // Meta mode and the kept areas.
    {"FW isn't Exist", "芯片上没有固件"},
    {"Enter Meta fails", "进入 Meta 模式失败"},
    {"IAP SYNC fails", "IAP 同步失败"},
    {"meta retry fails", "Meta 重试失败"},
    {"Save Meta fails", "保存保留区失败"},
    {"Restore Meta fails: no firmware after the burn", "写回保留区失败: 烧录后芯片上没有固件"},
    {"Restore Meta fails: area {} not written back", "写回保留区失败: 区域 {} 未写回"},
    {"Restore Meta fails", "写回保留区失败"},
    {"no size for area {}: {}", "区域 {} 没有大小: {}"},
    {"kept areas could not be saved, nothing erased: {}", "保留区未能保存，芯片未擦除: {}"},
    {"the chip was not erased, kept areas also saved in {}", "芯片未擦除，保留区另存于 {}"},
    {"kept areas saved in {}", "保留区已保存于 {}"},
    {"kept areas written back, also saved in {}", "保留区已写回，另存于 {}"},
    {"kept areas not written back ({}), saved in {}", "保留区未写回（{}），已保存于 {}"},
    {"no firmware on the chip to take them", "芯片上没有固件，无法写回"},
    {"kept areas written back and read back", "保留区已写回并读回核对"},
    {"saved in {}", "已保存于 {}"},
    {"put them back with: {}", "用此命令写回: {}"},
    {"no firmware after the burn", "烧录后芯片上没有固件"},
    {"{}: no chip answers in the socket", "{}: 插座中没有芯片应答"},
    {"kept area {} restored from {}", "保留区 {} 取自 {}"},
    {"meta retry fails: no two of {} reads of area {} agreed",
     "Meta 重试失败: {} 次读取区域 {} 没有两次一致"},
    {"size of area {} is {} bytes, more than a flash holds ({})",
     "区域 {} 大小 {} 字节，超过 Flash 容量（{}）"},
    // Kept areas bound to their chip.
    {"WIFI_MAC1 not read ({}): the kept areas could not be bound to this chip",
     "未读到 WIFI_MAC1（{}）: 保留区无法绑定到这颗芯片"},
    {"WIFI_MAC1 {} names no chip (eFuse not programmed): the kept areas could not be bound to "
     "this chip",
     "WIFI_MAC1 {} 不能标识芯片（Efuse 未烧写）: 保留区无法绑定到这颗芯片"},
    {"WIFI_MAC1 not read again: {}", "未能再次读取 WIFI_MAC1: {}"},
    {"nothing erased", "芯片未擦除"},
    {"the socket was seen empty since the areas were saved: the chip in it is not taken for chip "
     "{}",
     "保存保留区后插座曾为空: 不认定其中的芯片是 {}"},
    {"not the same chip: the chip in the socket has WIFI_MAC1 {}, the areas are chip {}'s",
     "不是同一颗芯片: 插座中芯片的 WIFI_MAC1 是 {}，保留区属于芯片 {}"},
    {"nothing written back, its own areas untouched", "没有写回，该芯片自己的保留区未动"},
    {"earlier files of this chip's area {} differ ({}): nothing erased",
     "这颗芯片区域 {} 的早先文件互不相同（{}）: 芯片未擦除"},
    {"restore the right one with zn417 restore, then move the others away",
     "请用 zn417 restore 写回正确的那个，再移走其他文件"},
    {"area {} on the chip differs from {}, saved by an earlier burn of this chip that did not "
     "finish, and is not blank: nothing erased",
     "芯片上的区域 {} 与 {}（这颗芯片早先未完成的烧录所保存）不同，且不是空白: 芯片未擦除"},
    {"if the file is this chip's, put it back with: {}, and burn again",
     "如果该文件属于这颗芯片，用此命令写回: {}，再重新烧录"},
    {"otherwise move the file away", "否则请移走该文件"},
    // Continuous burning and the second MAC.
    {"already burned at {}", "已于 {} 烧录过"},
    {"burn not started", "未开始烧录"},
    {"the chip answers too slowly over this line", "芯片在这条线路上应答太慢"},
    {"it is given up", "已放弃"},
    {"MAC pool empty: no second MAC for this chip", "MAC 池已空: 这颗芯片没有第二个 MAC"},
    {"nothing burned", "没有烧写"},
    {"nothing taken", "没有取用 MAC"},
    {"nothing taken, nothing burned", "没有取用 MAC，没有烧写"},
    {"no WIFI_MAC1 to bind a second MAC to ({})", "没有 WIFI_MAC1 可绑定第二个 MAC（{}）"},
    {"the chip changed before its second MAC (WIFI_MAC1 {}, now {})",
     "取第二个 MAC 之前芯片已更换（WIFI_MAC1 {}，现在 {}）"},
    {"second MAC refused: {}", "第二个 MAC 被拒绝: {}"},
    {"second MAC not assigned: {}", "第二个 MAC 未分配: {}"},
    {"no register value for {}: {}", "寄存器无应答 {}: {}"},
    // The eFuse write, refused on the chip read again just before its first bit.
    {"another chip is in the socket (WIFI_MAC1 {} when read, {} now)",
     "插座中已不是读取的那颗芯片（读取时 WIFI_MAC1 {}，现在 {}）"},
    {"the chip's eFuse changed since it was read", "芯片的Efuse在读取之后已改变"},
    {"reading the chip's eFuse again before the write failed: {}", "写入前重新读取Efuse失败: {}"},
    {"nothing programmed", "没有烧写任何位"},
};

constexpr std::string_view kHole = "{}";

std::vector<std::string_view> literalsOf(std::string_view pattern) {
    std::vector<std::string_view> parts;
    for (std::size_t hole; (hole = pattern.find(kHole)) != std::string_view::npos;) {
        parts.push_back(pattern.substr(0, hole));
        pattern.remove_prefix(hole + kHole.size());
    }
    parts.push_back(pattern);
    return parts;
}

// The parts of `text` that stand where `pattern` has "{}", when it matches.
std::optional<std::vector<std::string_view>> match(std::string_view pattern,
                                                   std::string_view text) {
    const auto literals = literalsOf(pattern);
    if (!text.starts_with(literals.front())) return std::nullopt;
    text.remove_prefix(literals.front().size());
    std::vector<std::string_view> holes;
    for (std::size_t i = 1; i < literals.size(); ++i) {
        const std::string_view literal = literals[i];
        if (i + 1 == literals.size()) {  // the last hole runs to the literal that ends the text
            if (!text.ends_with(literal)) return std::nullopt;
            holes.push_back(text.substr(0, text.size() - literal.size()));
            return holes;
        }
        const std::size_t at = text.find(literal);
        if (at == std::string_view::npos) return std::nullopt;
        holes.push_back(text.substr(0, at));
        text.remove_prefix(at + literal.size());
    }
    if (!text.empty()) return std::nullopt;
    return holes;
}

constexpr std::string_view kJoin = "; ";

// The clauses of a text: split at "; " outside parentheses (a cause in parentheses
// may have clauses of its own).
std::vector<std::string_view> clausesOf(std::string_view text) {
    std::vector<std::string_view> parts;
    int depth = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '(') ++depth;
        if (text[i] == ')' && depth > 0) --depth;
        if (depth == 0 && text.substr(i).starts_with(kJoin)) {
            parts.push_back(text.substr(start, i - start));
            start = i + kJoin.size();
            i = start - 1;
        }
    }
    parts.push_back(text.substr(start));
    return parts;
}

std::optional<std::string> clause(std::string_view english);

// Every clause the table knows in Chinese, the others as they are.
std::string translated(std::string_view english) {
    const auto parts = clausesOf(english);
    std::string shown;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) shown += "；";
        shown += clause(parts[i]).value_or(std::string(parts[i]));
    }
    return shown;
}

std::optional<std::string> clause(std::string_view english) {
    for (const auto& [pattern, chinese] : kReasons) {
        const auto holes = match(pattern, english);
        if (!holes) continue;
        const auto literals = literalsOf(chinese);
        std::string text(literals.front());
        for (std::size_t i = 0; i < holes->size() && i + 1 < literals.size(); ++i) {
            text += translated((*holes)[i]);
            text += literals[i + 1];
        }
        return text;
    }
    return std::nullopt;
}

}  // namespace

std::string operatorReason(std::string_view english) {
    const std::string_view first = clausesOf(english).front();
    const bool unknown = !first.empty() && !clause(first);
    return (unknown ? std::string(kUnknownReasonLead) : std::string()) + translated(english);
}

}  // namespace zn417
