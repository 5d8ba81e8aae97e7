/*
 * Turns a Failure into the one line of text an operator reads in the window's boxes, mostly
 * Chinese with some texts kept in English. A constant table maps each listed kind to a template;
 * operatorText fills it with the failure's values, goes down into any value that is itself a
 * failure, and appends the further clauses. operatorReason is the entry the window calls, and it
 * adds a lead in front of a reason that has no known kind. Nothing here changes after start-up,
 * which matters because the eFuse write worker calls operatorReason on its own thread while the UI
 * thread may do the same.
 */
#include "station/operator_texts.h"

#include "efuse/efuse_flow.h"

#include <array>
#include <utility>
#include <vector>

namespace zn417 {

namespace {

// Each kind's text in the operator's words, "{}" standing for its values in the same
// order as in its English.
constexpr std::pair<FailureKind, std::string_view> kChinese[] = {
    {FailureKind::other, "{}"},
    {FailureKind::kept_partial_in, "{}（已保存的部分: {}）"},
    {FailureKind::kept_nothing, "{}（没有数据可保存）"},
    {FailureKind::partial_names_taken, "{}.partial 及之后的文件名都已被占用"},
    {FailureKind::kept_partial_not, "{}（未保存: {}）"},
    {FailureKind::job_stopped, "已停止"},
    {FailureKind::stopped, "已停止"},
    {FailureKind::stopped_before_port_opened, "打开串口之前已停止"},
    {FailureKind::sync_after_stop, "停止后芯片未能重新同步"},
    {FailureKind::after_the_stop, "停止后: {}"},
    {FailureKind::sync_port_error_because, "串口同步失败: {}"},
    {FailureKind::sync_port_error, "串口同步失败"},
    {FailureKind::sync_baudrate_error, "波特率同步失败"},
    {FailureKind::adapter_gone_at_usb, "串口适配器已拔出 ({}，USB 位置 {})"},
    {FailureKind::adapter_gone, "串口适配器已拔出 ({})"},
    {FailureKind::looking_for_adapter, "等待适配器重新接入"},
    {FailureKind::port_disconnected, "串口已断开"},
    {FailureKind::port_disconnected_because, "串口已断开: {}"},
    {FailureKind::port_closed, "串口已关闭"},
    {FailureKind::port_not_open, "串口未打开"},
    {FailureKind::port_in_use, "串口 {} 正被占用"},
    {FailureKind::write_timed_out, "写串口超时"},
    {FailureKind::write_failed, "写串口失败: {}"},
    {FailureKind::link_busy, "该串口已有任务在运行"},
    {FailureKind::burn_fail, "烧录失败"},
    {FailureKind::burn_failed, "烧录失败"},
    {FailureKind::no_adapter_at_usb, "USB 位置 {} 没有串口适配器"},
    {FailureKind::socket_has_two_ports, "USB 位置 {} 有两个串口 {} 和 {}: 请直接指定串口"},
    {FailureKind::ports_not_listed, "无法列出串口"},
    {FailureKind::baud_rate_not_supported, "不支持的波特率: {}"},
    {FailureKind::image_not_opened, "无法打开固件 {}"},
    {FailureKind::image_read_error, "固件读取错误"},
    {FailureKind::empty_image, "固件为空"},
    {FailureKind::image_too_big, "固件 {} 字节，超过 Flash 容量 {} 字节"},
    {FailureKind::image_without_magic,
     "固件 {} 没有固件标志（偏移 0x2c 或 0x6c 处的 0xEDD1E164）: 擦除后保留区无法写回"},
    {FailureKind::no_flash_answer, "芯片无 Flash 应答: JEDEC {}"},
    {FailureKind::erase_not_confirmed, "Flash 擦除未确认"},
    {FailureKind::flash_differs, "Flash 与固件在偏移 {} 处不同"},
    {FailureKind::verify_failed, "校验失败: {}"},
    {FailureKind::read_back_failed, "回读失败: {}"},
    {FailureKind::second_read_back_failed, "第二次回读失败: {}"},
    {FailureKind::read_backs_differ, "传输错误: 两次回读在偏移 {} 处不同"},
    {FailureKind::second_read, "第二次读取: {}"},
    {FailureKind::reads_differ, "两次读取在偏移 {} 处首次不同"},
    {FailureKind::read_size_too_big, "读取大小 {} 字节超过 Flash 容量（{} 字节）"},
    {FailureKind::short_dump_prompt,
     "只读到 {} / {} 字节: 数据不足，芯片的行尾和提示符出现在偏移 {}"},
    {FailureKind::read_short, "只读到 {} / {} 字节: {}"},
    {FailureKind::short_dump_line_end,
     "数据不足: 芯片的行尾出现在偏移 {}，早了 {} 字节（要求 {} 字节，线路上丢失了字节）"},
    {FailureKind::dump_not_ended, "{} 字节之后不是芯片的行尾和提示符（数据前有杂散字节或噪声）"},
    {FailureKind::no_echo, "芯片没有回显 {}"},
    {FailureKind::stopped_on_request, "已按要求停止"},
    {FailureKind::chip_silent, "芯片 {} 秒没有数据"},
    {FailureKind::not_done, "{} 秒后仍未完成"},
    {FailureKind::port_not_opened, "无法打开串口 {}: {}"},
    {FailureKind::not_a_serial_port, "不是串口: {}"},
    {FailureKind::port_settings_unread, "无法读取串口设置: {}"},
    {FailureKind::baud_rate_not_set, "无法设置波特率: {}"},
    {FailureKind::port_not_configured, "无法配置串口: {}"},
    {FailureKind::port_not_set_up, "无法将 {} 配置为串口: {}"},
    {FailureKind::baud_rate_not_set_to, "无法设置波特率 {}: {}"},
    {FailureKind::event_not_created, "无法创建事件: {}"},
    {FailureKind::wait_failed, "等待失败: {}"},
    {FailureKind::poll_failed, "等待串口失败: {}"},
    {FailureKind::wake_pipe_failed, "无法创建唤醒管道: {}"},
    {FailureKind::meta_xmodem_fails, "Meta Xmodem 失败"},
    {FailureKind::xmodem_no_receiver, "Xmodem 失败: 芯片未接收"},
    {FailureKind::transfer_failed, "传输失败: {}"},
    {FailureKind::transfer_incomplete, "传输未完成: {} / {} 字节"},
    {FailureKind::block_not_acknowledged, "第 {} 块发送 {} 次未被确认{}"},
    {FailureKind::block_line_busy, "第 {} 块: 线路不停地有数据"},
    {FailureKind::end_line_busy, "传输结束: 线路不停地有数据"},
    {FailureKind::acknowledged_late, "（确认在等待应答之后才到）"},
    {FailureKind::end_not_acknowledged, "传输结束未被确认{}"},
    {FailureKind::receiver_cancelled, "芯片取消了传输"},
    {FailureKind::receiver_refused, "芯片拒绝了传输"},
    {FailureKind::receiver_not_started, "芯片未开始接收"},
    {FailureKind::fw_not_exist, "芯片上没有固件"},
    {FailureKind::enter_meta_fails, "进入 Meta 模式失败"},
    {FailureKind::iap_sync_fails, "IAP 同步失败"},
    {FailureKind::meta_retry_fails, "Meta 重试失败"},
    {FailureKind::save_meta_fails, "保存保留区失败"},
    {FailureKind::restore_no_firmware, "写回保留区失败: 烧录后芯片上没有固件"},
    {FailureKind::restore_area_lost, "写回保留区失败: 区域 {} 未写回"},
    {FailureKind::restore_meta_fails_because, "写回保留区失败: {}"},
    {FailureKind::restore_meta_fails, "写回保留区失败"},
    {FailureKind::area_size_missing, "区域 {} 没有大小: {}"},
    {FailureKind::areas_not_saved, "保留区未能保存，芯片未擦除: {}"},
    {FailureKind::not_erased_saved_in, "芯片未擦除，保留区另存于 {}"},
    {FailureKind::areas_saved_in, "保留区已保存于 {}"},
    {FailureKind::areas_written_back_saved_in, "保留区已写回，另存于 {}"},
    {FailureKind::areas_not_written_back, "保留区未写回（{}），已保存于 {}"},
    {FailureKind::no_firmware_to_take_them, "芯片上没有固件，无法写回"},
    {FailureKind::areas_read_back, "保留区已写回并读回核对"},
    {FailureKind::saved_in, "已保存于 {}"},
    {FailureKind::put_back_with, "用此命令写回: {}"},
    {FailureKind::no_firmware_after_burn, "烧录后芯片上没有固件"},
    {FailureKind::no_chip_in_socket, "{}: 插座中没有芯片应答"},
    {FailureKind::area_restored_from, "保留区 {} 取自 {}"},
    {FailureKind::meta_reads_disagree, "Meta 重试失败: {} 次读取区域 {} 没有两次一致"},
    {FailureKind::area_size_not_number, "区域 {} 的大小不是数字: {}"},
    {FailureKind::area_size_too_big, "区域 {} 大小 {} 字节，超过 Flash 容量（{}）"},
    {FailureKind::area_not_read_back, "区域 {} 未能读回: {}"},
    {FailureKind::area_not_written_back, "区域 {} 未写回"},
    {FailureKind::area_reads_back_size,
     "区域 {} 写回后读回 {} 字节，写入的是 {} 字节（芯片确认了未写入的数据？）"},
    {FailureKind::area_reads_back_other, "区域 {} 读回的数据与写入的不同"},
    {FailureKind::areas_kept_only_with_device_areas,
     "保留区 {} 只能与 rf、mac 或 user_raw 一起保留"},
    {FailureKind::nothing_would_be_kept, "不会保留任何区域"},
    {FailureKind::mac1_not_read_unbound, "未读到 WIFI_MAC1（{}）: 保留区无法绑定到这颗芯片"},
    {FailureKind::mac1_names_no_chip,
     "WIFI_MAC1 {} 不能标识芯片（Efuse 未烧写）: 保留区无法绑定到这颗芯片"},
    {FailureKind::mac1_not_read_again, "未能再次读取 WIFI_MAC1: {}"},
    {FailureKind::nothing_erased, "芯片未擦除"},
    {FailureKind::folder_missing, "文件夹 {} 不存在"},
    {FailureKind::folder_not_writable, "无法在文件夹 {} 中创建文件"},
    {FailureKind::socket_seen_empty, "保存保留区后插座曾为空: 不认定其中的芯片是 {}"},
    {FailureKind::not_the_same_chip,
     "不是同一颗芯片: 插座中芯片的 WIFI_MAC1 是 {}，保留区属于芯片 {}"},
    {FailureKind::nothing_written_back, "没有写回，该芯片自己的保留区未动"},
    {FailureKind::earlier_files_differ, "这颗芯片区域 {} 的早先文件互不相同（{}）: 芯片未擦除"},
    {FailureKind::restore_the_right_one, "请用 zn417 restore 写回正确的那个，再移走其他文件"},
    {FailureKind::area_differs_from_file,
     "芯片上的区域 {} 与 {}（这颗芯片早先未完成的烧录所保存）不同，且不是空白: 芯片未擦除"},
    {FailureKind::put_file_back_with, "如果该文件属于这颗芯片，用此命令写回: {}，再重新烧录"},
    {FailureKind::file_names_no_area,
     "\"{}\" 不是保留区文件: 文件名以区域名和 \"_\" 开头 "
     "(rf_AABBCCDDEEFF_ttyUSB0_20261215-153000-1a2b_512.bin)"},
    {FailureKind::area_file_unreadable, "无法读取 \"{}\""},
    {FailureKind::area_file_size_wrong, "\"{}\" 有 {} 字节: 一个区域为 1 到 {} 字节"},
    {FailureKind::area_file_damaged,
     "\"{}\" 有 {} 字节，但芯片报告的是 {} 字节（区域 {}）: 文件已损坏"},
    {FailureKind::two_files_for_area, "区域 {} 有两个文件"},
    {FailureKind::move_file_away, "否则请移走该文件"},
    {FailureKind::socket_rates_damaged,
     "{} 已损坏（{}）: 每个插座重新从所选波特率开始，该文件将重新写入"},
    {FailureKind::socket_rates_no_sockets, "没有 \"sockets\" 对象"},
    {FailureKind::socket_rates_unusable_socket, "插座 \"{}\" 没有可用的波特率"},
    {FailureKind::mac_block_empty, "地址段为空"},
    {FailureKind::mac_block_too_big, "一个地址段最多 {} 个地址"},
    {FailureKind::mac_block_past_end, "地址段超出 ff:ff:ff:ff:ff:ff"},
    {FailureKind::mac_block_multicast, "地址段包含组播地址（{}: 第一个字节的最低位为 1）"},
    {FailureKind::mac_block_overlaps, "地址段与 MAC 池重叠，池中已有 {}"},
    {FailureKind::settings_unusable, "设置文件无法使用，未发送任何数据: {}"},
    {FailureKind::quad_enable_unusable, "Quad Enable 表无法使用，未发送任何数据: {}"},
    {FailureKind::record_unusable, "record.txt 无法记录结果，未发送任何数据: {}"},
    {FailureKind::database_unusable, "数据库 {} 无法保存结果，未发送任何数据: {}"},
    {FailureKind::mac2_needs_database,
     "从 MAC 池取第二个 MAC 需要生产数据库: 请给出 --db URL 或在 download_cfg.ini 中设置 SetDbUrl"},
    {FailureKind::already_burned, "已于 {} 烧录过"},
    {FailureKind::burn_not_started, "未开始烧录"},
    {FailureKind::chip_too_slow, "芯片在这条线路上应答太慢"},
    {FailureKind::given_up, "已放弃"},
    {FailureKind::mac_pool_empty, "MAC 池已空: 这颗芯片没有第二个 MAC"},
    {FailureKind::nothing_burned, "没有烧写"},
    {FailureKind::nothing_taken, "没有取用 MAC"},
    {FailureKind::nothing_taken_nothing_burned, "没有取用 MAC，没有烧写"},
    {FailureKind::no_mac1_for_mac2, "没有 WIFI_MAC1 可绑定第二个 MAC（{}）"},
    {FailureKind::chip_changed_before_mac2, "取第二个 MAC 之前芯片已更换（WIFI_MAC1 {}，现在 {}）"},
    {FailureKind::mac2_refused, "第二个 MAC 被拒绝: {}"},
    {FailureKind::mac2_not_assigned, "第二个 MAC 未分配: {}"},
    {FailureKind::no_register_value, "寄存器无应答 {}: {}"},
    {FailureKind::another_chip_in_socket,
     "插座中已不是读取的那颗芯片（读取时 WIFI_MAC1 {}，现在 {}）"},
    {FailureKind::efuse_changed, "芯片的Efuse在读取之后已改变"},
    {FailureKind::efuse_reread_failed, "写入前重新读取Efuse失败: {}"},
    {FailureKind::writes_unanswered, "连续 {} 次寄存器写入没有应答"},
    {FailureKind::chip_given_up, "已放弃该芯片"},
    {FailureKind::nothing_programmed, "没有烧写任何位"},
    {FailureKind::supply_not_switched_on, "Efuse 电源未打开"},
    {FailureKind::supply_off_unacknowledged, "关闭 Efuse 电源的写入没有应答: 电源可能仍然打开"},
    {FailureKind::supply_switched_off, "Efuse 电源已关闭"},
    {FailureKind::supply_not_switched_off, "Efuse 电源无法关闭（{}）: 可能仍然打开"},
    {FailureKind::efuse_bits_missing, "读回的Efuse缺少已写入的位: {}"},
    {FailureKind::efuse_check_read_stopped,
     "所有位已烧写（{} / {}）且电源已关闭，但核对失败: 读回Efuse停在第 {} 字节（共 {} 字节）: {}"},
    {FailureKind::efuse_write_stopped_at,
     "写入Efuse停在第 {} 字节（共 {} 字节）（已烧写 {} / {} 位）: {}"},
    {FailureKind::efuse_write_stopped_supply_off,
     "写入Efuse在最后一个字节之后关闭电源时停止（已烧写 {} / {} 位）: {}"},
    // The refused writes of the window, as its boxes have always said them.
    {FailureKind::efuse_not_read, "没有读取Efuse：请先按 EfuseConf 读取芯片，填写 MAC2 或 SWD Key"},
    {FailureKind::efuse_port_closed, "读取Efuse的串口 {} 已关闭：只写入读取的那颗芯片，没有写入"},
    {FailureKind::efuse_chip_unnamed,
     "串口 {} 的芯片没有 WIFI_MAC1，无法确认是读取的那颗芯片，没有写入"},
    {FailureKind::efuse_read_again_failed, "重新读取串口 {} 的Efuse失败，没有写入: {}"},
    {FailureKind::efuse_other_chip_on_port,
     "串口 {} 上已不是读取的那颗芯片（读取时 WIFI_MAC1 {}，现在 {}），没有写入；请重新按 "
     "EfuseConf 读取"},
    {FailureKind::efuse_nothing_to_write,
     "没有需要写入的内容：芯片已有这些位，或 EfuseConf 中没有填写 MAC2 或 SWD Key"},
    {FailureKind::efuse_changed_on_port,
     "串口 {} 芯片的Efuse在读取之后已改变，没有写入；请重新按 EfuseConf 读取"},
    // The key burning's refusals whose texts the window has always shown as they are.
    {FailureKind::key_file_missing, "檔案不存在"},
    {FailureKind::key_file_is_folder, "公钥文件 {} 是文件夹"},
    {FailureKind::key_file_not_opened, "无法打开公钥文件 {}"},
    {FailureKind::key_file_too_short, "公钥文件 {} 只有 {} 字节"},
    {FailureKind::key_needs_bytes, "公钥需要 {} 字节"},
    {FailureKind::key_file_all_zero, "公钥文件 {} 的前 {} 字节全为零: 不是公钥"},
    {FailureKind::secure_boot_not_ticked, "Please Enable SecurityBoot checkbox"},
    {FailureKind::no_port_open, kNoPortOpenText},
    {FailureKind::not_burned, "未烧写: {}"},
    {FailureKind::stopped_before_chip, "在这颗芯片之前已按要求停止"},
    {FailureKind::key_cells_hold_another_key, "芯片的公钥位已有另一个公钥（{}）"},
    {FailureKind::key_read_back_differs, "读回的公钥与公钥文件不同: {}"},
    {FailureKind::key_burning_stopped, "烧写公钥停止于 {}（已烧写 {} / {} 个公钥位）: {}"},
    {FailureKind::mac2_not_written, "WIFI_MAC2 {} 未写入: {}"},
    {FailureKind::mac2_written_unheld,
     "WIFI_MAC2 {} 已写入，但 MAC 池已不再为 {} 保留它（已在别处处理）"},
    {FailureKind::bits_programmed_then, "已烧写 {} / {} 位，{}"},
    {FailureKind::address_released, "地址已释放"},
    {FailureKind::address_quarantined, "地址已隔离"},
    {FailureKind::address_not_released, "地址未释放: MAC 池已不再为 {} 保留它（已在别处处理）"},
    {FailureKind::address_not_quarantined, "地址未隔离: MAC 池已不再为 {} 保留它（已在别处处理）"},
    // The dialog's boxes say these in English.
    {FailureKind::mac2_not_hex,
     "MAC2 Format Wrong: \"{}\" does not give 6 bytes of hex digit pairs"},
    {FailureKind::mac2_format_wrong, "MAC2 Format Wrong"},
    {FailureKind::swd_not_hex,
     "SWD Key Format Wrong: \"{}\" does not give 16 bytes of hex digit pairs"},
    {FailureKind::swd_format_wrong, "SWD Key Format Wrong"},
    {FailureKind::field_written_otherwise, "芯片上的 {} 已写入另一个值"},
    {FailureKind::port_open_failed, "打开串口失败: {}"},
    {FailureKind::efuse_read_failed, "读取Efuse失败: {}"},
    {FailureKind::socket_efuse_read_failed, "串口 {} 读取Efuse失败: {}"},
};

// Stands between a failure's own text and each of its clauses. For example, erase_not_confirmed
// with a clause areas_saved_in holding "a.bin" reads "Flash 擦除未确认；保留区已保存于 a.bin". It is the
// full-width semicolon, so no space follows it.
constexpr std::string_view kClauseJoin = "；";

}  // namespace

// Looks a kind up in the table and hands back its template with the "{}" marks still in it;
// filling them is the caller's work. It stands outside the unnamed namespaces, so that code beyond
// this one, such as a test for kinds without a text, can link to it. The returned view points at
// constant text that lives as long as the program, so a caller may keep it without copying.
std::optional<std::string_view> chineseTextOf(FailureKind kind) {
    // A plain scan from the top: the entries may stand in any order and are grouped by subject,
    // not by enum value. The first match wins, so a second entry for the same kind would never be
    // reached.
    for (const auto& [known, chinese] : kChinese)
        if (known == kind) return chinese;
    // An absent kind is told apart from one with a text, so that operatorText can fall back to the
    // English instead of showing an empty line.
    return std::nullopt;
}

namespace {

// Builds the whole text by recursion in two directions: a value's cause is set inside the template
// at that value's "{}", while a clause is appended after the finished text. For example,
// transfer_failed with the cause receiver_cancelled gives "传输失败: 芯片取消了传输". It calls itself and not
// operatorReason, so the lead for an unknown reason can stand only at the very front and is not
// repeated in the middle of a line.
std::string operatorText(const Failure& failure) {
    // No failure gives an empty text and not a template with nothing in it. The eFuse write worker
    // relies on this: it asks for the reason of its report before it is known whether the text is
    // needed, also when the write went well.
    if (!failure.failed()) return {};
    // One part for each value, in the order of the values, since the "{}" marks are matched by
    // position. For efuse_write_stopped_at the five parts are the byte, the byte count, the bits
    // programmed, the bits planned and the reason. A cause that turns out empty still adds its
    // empty part, so the values after it do not shift to the wrong mark.
    std::vector<std::string> parts;
    // A value is either plain text, such as a port name or a number already written out, or a
    // nested failure. When there is a cause it takes the place of the value's own text, and only
    // its first element is used. The database refusal is built this way: its first value is the
    // database's name, its second the failure that opening it gave.
    for (const Failure::Value& value : failure.values())
        parts.push_back(value.cause.empty() ? value.text : operatorText(value.cause.front()));
    // A kind without its text (a test says there is none) still shows its English.
    const auto chinese = chineseTextOf(failure.ownKind());
    // Both arms take the same parts, which works only while a Chinese template keeps the number
    // and order of its English one. A translation that wants another word order has to be reworded
    // around the marks: in "读取大小 {} 字节超过 Flash 容量（{} 字节）" the size asked for comes first and the
    // capacity second, and swapping them would still read well but state the wrong numbers.
    std::string text = chinese ? filledIn(*chinese, parts)
                               : filledIn(failureKindEnglish(failure.ownKind()), parts);
    // Clauses follow in their stored order, after the template is filled, so they need no mark of
    // their own in it.
    for (const Failure& clause : failure.clauses()) {
        text += kClauseJoin;
        // A clause may bring its own values, causes and clauses, all joined into the same flat
        // line. The clauses of a cause, in contrast, end up inside the outer template:
        // kept_partial_in, whose template is "{}（已保存的部分: {}）", shows a cause A with a clause B and
        // a file f as "A；B（已保存的部分: f）".
        text += operatorText(clause);
    }
    return text;
}

}  // namespace

// The text for the operator; the console lines of the same failures use english() instead. The
// result is empty when the failure has not failed, provided it also carries no text of its own
// under the kind other.
std::string operatorReason(const Failure& failure) {
    // The kind other has the bare template "{}", so its text reaches the operator untranslated,
    // and the lead says so first. Only the outermost kind is looked at: a database_unusable whose
    // cause is an other gets no lead, because the template around it already says what went wrong.
    // Without a value, or with an empty first one, there is nothing for the lead to introduce. The
    // values must be tested for being empty before front() is read.
    const bool unknown = failure.ownKind() == FailureKind::other && !failure.values().empty() &&
                         !failure.values().front().text.empty();
    // Both arms are made std::string so that they share one type and the text can be appended to
    // either. An other holding "access denied" becomes the lead followed by "access denied"; a
    // known kind such as port_closed is just "串口已关闭".
    return (unknown ? std::string(kUnknownReasonLead) : std::string()) + operatorText(failure);
}

}  // namespace zn417
