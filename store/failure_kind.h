/*
 * Keeps the failure kinds in one macro list of names and English patterns, and expands it into the
 * enum and its count here and into the text table in store/failure.cpp, so an entry has the same
 * position in all of them. A failure's values fill the holes from left to right, so changing the
 * holes of a pattern means changing the code that supplies its values. Texts are split into
 * clauses before they are matched, so a pattern with "; " outside parentheses would never be
 * recognised when read back.
 */
#pragma once
// What kind of failure a result had, for the whole way from the step that failed to
// the operator and the report: each kind has its English text, the one the console,
// the trace and scripts know, with "{}" where a value of this failure stands (a port,
// an offset, the cause it wraps); its stable name is what the trace and the database
// store. A text that reads as a kind's text is taken for that kind, so the order
// matters: a suffix that wraps a whole cause comes first, and the longer of two texts
// that share a start before the shorter.
#include <cstddef>
#include <optional>
#include <string_view>

namespace zn417 {

// X(name, English text)
#define ZN417_FAILURE_KINDS(X)                                                                   \
    /* What a failed read-back kept of its data, after its cause. */                             \
    X(kept_partial_in, "{} (kept in {})")                                                        \
    X(kept_nothing, "{} (nothing kept)")                                                         \
    X(kept_partial_not, "{} (not kept: {})")                                                     \
    X(partial_names_taken, "{}.partial and the next names are taken")                            \
    /* Stops and ports. */                                                                       \
    X(job_stopped, "job stopped")                                                                \
    X(stopped, "stopped")                                                                        \
    X(stopped_before_port_opened, "stopped before the port was opened")                          \
    X(sync_after_stop, "sync port error after the stop")                                         \
    X(after_the_stop, "{} after the stop")                                                       \
    X(sync_port_error_because, "sync port error: {}")                                            \
    X(sync_port_error, "sync port error")                                                        \
    X(sync_baudrate_error, "sync baudrate error")                                                \
    X(adapter_gone_at_usb, "adapter gone ({} at USB {})")                                        \
    X(adapter_gone, "adapter gone ({})")                                                         \
    X(looking_for_adapter, "looking for the adapter")                                            \
    X(port_disconnected, "port disconnected")                                                    \
    X(port_disconnected_because, "port disconnected: {}")                                        \
    X(port_closed, "port closed")                                                                \
    X(port_not_open, "port not open")                                                            \
    X(port_in_use, "port {} is in use")                                                          \
    X(write_timed_out, "write timed out")                                                        \
    X(write_failed, "write failed: {}")                                                          \
    X(link_busy, "a job is already running on this port")                                        \
    X(burn_fail, "Burn Fail")                                                                    \
    X(burn_failed, "burn failed")                                                                \
    X(no_adapter_at_usb, "no adapter at USB {}")                                                 \
    X(socket_has_two_ports, "USB {} has two ports, {} and {}: name the port itself")             \
    X(ports_not_listed, "cannot list serial ports")                                              \
    X(baud_rate_not_supported, "baud rate not supported: {}")                                    \
    /* The image and the flash. */                                                               \
    X(image_not_opened, "cannot open image {}")                                                  \
    X(image_read_error, "image read error")                                                      \
    X(empty_image, "empty image")                                                                \
    X(image_too_big, "image is {} bytes, the flash holds {} bytes")                              \
    X(image_without_magic,                                                                       \
      "image {} carries no firmware magic (0xEDD1E164 at offset 0x2c or 0x6c): the kept areas "  \
      "could not be written back after the erase")                                               \
    X(no_flash_answer, "no flash answered: JEDEC {}")                                            \
    X(erase_not_confirmed, "flash erase not confirmed")                                          \
    X(flash_differs, "flash differs from the image at offset {}")                                \
    X(verify_failed, "verify failed: {}")                                                        \
    X(read_back_failed, "read-back failed: {}")                                                  \
    X(second_read_back_failed, "second read-back failed: {}")                                    \
    X(read_backs_differ, "transport error: the two read-backs differ at offset {}")              \
    X(second_read, "second read: {}")                                                            \
    X(reads_differ, "the two reads differ first at offset {}")                                   \
    X(read_size_too_big, "read size {} bytes is more than the flash holds ({} bytes)")           \
    X(short_dump_prompt,                                                                         \
      "read {} of {} bytes: a short dump, the chip's line end and prompt came at offset {}")     \
    X(read_short, "read {} of {} bytes: {}")                                                     \
    X(short_dump_line_end,                                                                       \
      "short dump: the chip's line end came at offset {}, {} byte(s) before the asked {} "       \
      "(bytes lost on the line)")                                                                \
    X(dump_not_ended,                                                                            \
      "the chip's line end and prompt did not follow the {} bytes (stray bytes ahead of the "    \
      "data, or noise)")                                                                         \
    X(no_echo, "no echo of {}")                                                                  \
    X(stopped_on_request, "stopped on request")                                                  \
    X(chip_silent, "the chip fell silent for {} s")                                              \
    X(not_done, "not done after {} s")                                                           \
    /* The operating system refused the port; its own message follows. */                        \
    X(port_not_opened, "cannot open {}: {}")                                                     \
    X(not_a_serial_port, "not a serial port: {}")                                                \
    X(port_settings_unread, "cannot read port settings: {}")                                     \
    X(baud_rate_not_set, "cannot set baud rate: {}")                                             \
    X(port_not_configured, "cannot configure port: {}")                                          \
    X(port_not_set_up, "cannot configure {} as a serial port: {}")                               \
    X(baud_rate_not_set_to, "cannot set baud rate {}: {}")                                       \
    X(event_not_created, "cannot create an event: {}")                                           \
    X(wait_failed, "wait failed: {}")                                                            \
    X(poll_failed, "poll failed: {}")                                                            \
    X(wake_pipe_failed, "cannot create wake pipe: {}")                                           \
    /* The transfer. */                                                                          \
    X(meta_xmodem_fails, "Meta Xmodem fails")                                                    \
    X(xmodem_no_receiver, "Xmodem fails: no receiver")                                           \
    X(transfer_failed, "transfer failed: {}")                                                    \
    X(transfer_incomplete, "transfer incomplete: {} of {} bytes")                                \
    X(block_not_acknowledged, "block {} not acknowledged after {} sends{}")                      \
    X(block_line_busy, "block {}: the line does not fall quiet")                                 \
    X(end_line_busy, "end of transfer: the line does not fall quiet")                            \
    X(end_not_acknowledged, "end of transfer not acknowledged{}")                                \
    X(acknowledged_late, " (acknowledged only after the wait for its answer)")                   \
    X(receiver_cancelled, "the receiver cancelled the transfer")                                 \
    X(receiver_refused, "the receiver refused the transfer")                                     \
    X(receiver_not_started, "the receiver did not start the transfer")                           \
    /* Meta mode and the kept areas. */                                                          \
    X(fw_not_exist, "FW isn't Exist")                                                            \
    X(enter_meta_fails, "Enter Meta fails")                                                      \
    X(iap_sync_fails, "IAP SYNC fails")                                                          \
    X(meta_retry_fails, "meta retry fails")                                                      \
    X(save_meta_fails, "Save Meta fails")                                                        \
    X(restore_no_firmware, "Restore Meta fails: no firmware after the burn")                     \
    X(restore_area_lost, "Restore Meta fails: area {} not written back")                         \
    X(restore_meta_fails_because, "Restore Meta fails: {}")                                      \
    X(restore_meta_fails, "Restore Meta fails")                                                  \
    X(area_size_missing, "no size for area {}: {}")                                              \
    X(areas_not_saved, "kept areas could not be saved, nothing erased: {}")                      \
    X(not_erased_saved_in, "the chip was not erased, kept areas also saved in {}")               \
    X(areas_saved_in, "kept areas saved in {}")                                                  \
    X(areas_written_back_saved_in, "kept areas written back, also saved in {}")                  \
    X(areas_not_written_back, "kept areas not written back ({}), saved in {}")                   \
    X(no_firmware_to_take_them, "no firmware on the chip to take them")                          \
    X(areas_read_back, "kept areas written back and read back")                                  \
    X(saved_in, "saved in {}")                                                                   \
    X(put_back_with, "put them back with: {}")                                                   \
    X(no_firmware_after_burn, "no firmware after the burn")                                      \
    X(no_chip_in_socket, "{}: no chip answers in the socket")                                    \
    X(area_restored_from, "kept area {} restored from {}")                                       \
    X(meta_reads_disagree, "meta retry fails: no two of {} reads of area {} agreed")             \
    X(area_size_not_number, "size of area {} is not a number: {}")                               \
    X(area_size_too_big, "size of area {} is {} bytes, more than a flash holds ({})")            \
    X(area_not_read_back, "area {} not read back: {}")                                           \
    X(area_not_written_back, "area {} not written back")                                         \
    X(area_reads_back_size,                                                                      \
      "area {} reads back {} bytes after the write-back, {} were written (the chip confirmed "   \
      "what it did not write?)")                                                                 \
    X(area_reads_back_other, "area {} reads back other bytes than were written")                 \
    X(areas_kept_only_with_device_areas,                                                         \
      "kept areas {} are kept only together with rf, mac or user_raw")                           \
    X(nothing_would_be_kept, "nothing would be kept")                                            \
    /* Kept areas bound to their chip. */                                                        \
    X(mac1_not_read_unbound,                                                                     \
      "WIFI_MAC1 not read ({}): the kept areas could not be bound to this chip")                 \
    X(mac1_names_no_chip,                                                                        \
      "WIFI_MAC1 {} names no chip (eFuse not programmed): the kept areas could not be bound "    \
      "to this chip")                                                                            \
    X(mac1_not_read_again, "WIFI_MAC1 not read again: {}")                                       \
    X(nothing_erased, "nothing erased")                                                          \
    X(folder_missing, "folder {} does not exist")                                                \
    X(folder_not_writable, "cannot create files in folder {}")                                   \
    X(socket_seen_empty,                                                                         \
      "the socket was seen empty since the areas were saved: the chip in it is not taken for "   \
      "chip {}")                                                                                 \
    X(not_the_same_chip,                                                                         \
      "not the same chip: the chip in the socket has WIFI_MAC1 {}, the areas are chip {}'s")     \
    X(nothing_written_back, "nothing written back, its own areas untouched")                     \
    X(earlier_files_differ, "earlier files of this chip's area {} differ ({}): nothing erased")  \
    X(restore_the_right_one,                                                                     \
      "restore the right one with zn417 restore, then move the others away")                     \
    X(area_differs_from_file,                                                                    \
      "area {} on the chip differs from {}, saved by an earlier burn of this chip that did "     \
      "not finish, and is not blank: nothing erased")                                            \
    X(put_file_back_with, "if the file is this chip's, put it back with: {}, and burn again")    \
    X(move_file_away, "otherwise move the file away")                                            \
    X(file_names_no_area,                                                                        \
      "\"{}\" names no kept area: a file name starts with the area and \"_\" "                   \
      "(rf_AABBCCDDEEFF_ttyUSB0_20261215-153000-1a2b_512.bin)")                                  \
    X(area_file_unreadable, "cannot read \"{}\"")                                                \
    X(area_file_size_wrong, "\"{}\" holds {} bytes: an area holds 1 to {}")                      \
    X(area_file_damaged,                                                                         \
      "\"{}\" holds {} bytes, but the chip reported {} for area {}: the file is damaged")        \
    X(two_files_for_area, "two files for area {}")                                               \
    /* The station's files and the MAC pool. */                                                  \
    X(socket_rates_damaged,                                                                      \
      "{} is damaged ({}): every socket starts again at the chosen rate, and the file is "       \
      "written anew")                                                                            \
    X(socket_rates_no_sockets, "no \"sockets\" object")                                          \
    X(socket_rates_unusable_socket, "socket \"{}\" has no usable rate")                          \
    X(mac_block_empty, "the block is empty")                                                     \
    X(mac_block_too_big, "a block holds at most {} addresses")                                   \
    X(mac_block_past_end, "the block runs past ff:ff:ff:ff:ff:ff")                               \
    X(mac_block_multicast,                                                                       \
      "the block holds multicast addresses ({}: the first byte's lowest bit is set)")            \
    X(mac_block_overlaps, "the block overlaps the pool, which already holds {}")                 \
    /* The start refused before anything is sent. */                                             \
    X(settings_unusable, "settings file unusable, nothing sent: {}")                             \
    X(quad_enable_unusable, "quad-enable table unusable, nothing sent: {}")                      \
    X(record_unusable, "record.txt cannot take the results, nothing sent: {}")                   \
    X(database_unusable, "database {} cannot take the results, nothing sent: {}")                \
    X(mac2_needs_database,                                                                       \
      "a second MAC from the pool needs a production database: give --db URL or set SetDbUrl "   \
      "in download_cfg.ini")                                                                     \
    /* Continuous burning and the second MAC. */                                                 \
    X(already_burned, "already burned at {}")                                                    \
    X(burn_not_started, "burn not started")                                                      \
    X(chip_too_slow, "the chip answers too slowly over this line")                               \
    X(given_up, "it is given up")                                                                \
    X(mac_pool_empty, "MAC pool empty: no second MAC for this chip")                             \
    X(nothing_burned, "nothing burned")                                                          \
    X(nothing_taken, "nothing taken")                                                            \
    X(nothing_taken_nothing_burned, "nothing taken, nothing burned")                             \
    X(no_mac1_for_mac2, "no WIFI_MAC1 to bind a second MAC to ({})")                             \
    X(chip_changed_before_mac2, "the chip changed before its second MAC (WIFI_MAC1 {}, now {})") \
    X(mac2_refused, "second MAC refused: {}")                                                    \
    X(mac2_not_assigned, "second MAC not assigned: {}")                                          \
    X(no_register_value, "no register value for {}: {}")                                         \
    /* The eFuse write, refused on the chip read again just before its first bit. */             \
    X(another_chip_in_socket, "another chip is in the socket (WIFI_MAC1 {} when read, {} now)")  \
    X(efuse_changed, "the chip's eFuse changed since it was read")                               \
    X(efuse_reread_failed, "reading the chip's eFuse again before the write failed: {}")         \
    X(writes_unanswered, "{} register writes in a row went unanswered")                          \
    X(chip_given_up, "the chip is given up")                                                     \
    X(nothing_programmed, "nothing programmed")                                                  \
    /* What became of the eFuse supply after a write that stopped. */                            \
    X(supply_not_switched_on, "the supply was not switched on")                                  \
    X(supply_off_unacknowledged,                                                                 \
      "the supply-off write was not acknowledged: the supply may still be on")                   \
    X(supply_switched_off, "the supply was switched off")                                        \
    X(supply_not_switched_off, "the supply could not be switched off ({}): it may still be on")  \
    /* The eFuse image write and its read-back. */                                               \
    X(efuse_bits_missing, "the eFuse read back lacks bits that were written: {}")                \
    X(efuse_check_read_stopped,                                                                  \
      "every bit of the image was programmed ({} of {}) and the supply switched off, but the "   \
      "check failed: reading the eFuse back stopped at image byte {} of {}: {}")                 \
    X(efuse_write_stopped_at,                                                                    \
      "eFuse write stopped at image byte {} of {} ({} of {} bits programmed): {}")               \
    X(efuse_write_stopped_supply_off,                                                            \
      "eFuse write stopped after the last image byte, switching the supply off ({} of {} bits "  \
      "programmed): {}")                                                                         \
    /* The eFuse write the window checks against the chip it read. */                            \
    X(efuse_not_read,                                                                            \
      "the eFuse was not read: press EfuseConf to read the chip, then fill in MAC2 or the SWD "  \
      "Key")                                                                                     \
    X(efuse_port_closed,                                                                         \
      "port {} the eFuse was read on is closed: only the chip read is written, nothing written") \
    X(efuse_chip_unnamed,                                                                        \
      "the chip on port {} has no WIFI_MAC1, so it cannot be told to be the chip read: nothing " \
      "written")                                                                                 \
    X(efuse_read_again_failed, "reading the eFuse of port {} again failed, nothing written: {}") \
    X(efuse_other_chip_on_port,                                                                  \
      "port {} no longer holds the chip read (WIFI_MAC1 {} when read, {} now): nothing "         \
      "written, press EfuseConf to read it again")                                               \
    X(efuse_nothing_to_write,                                                                    \
      "nothing to write: the chip holds these bits already, or EfuseConf has no MAC2 or SWD "    \
      "Key filled in")                                                                           \
    X(efuse_changed_on_port,                                                                     \
      "the eFuse of the chip on port {} changed since it was read: nothing written, press "      \
      "EfuseConf to read it again")                                                              \
    /* The key file and the key burning. The missing file's and the missing port's texts */      \
    /* are the operator's, on the console and in the worker's box too. */                        \
    X(key_file_missing, "檔案不存在")                                                            \
    X(key_file_is_folder, "key file {} is a folder")                                             \
    X(key_file_not_opened, "cannot open key file {}")                                            \
    X(key_file_too_short, "key file {} holds {} bytes")                                          \
    X(key_needs_bytes, "a key needs {}")                                                         \
    X(key_file_all_zero, "key file {} holds only zero bytes in its first {}: it is not a key")   \
    X(secure_boot_not_ticked, "Please Enable SecurityBoot checkbox")                             \
    X(no_port_open, "没有开打任何串口")                                                          \
    X(not_burned, "not burned: {}")                                                              \
    X(stopped_before_chip, "stopped on request before this chip")                                \
    X(key_cells_hold_another_key, "the chip's key cells hold another key ({})")                  \
    X(key_read_back_differs, "the key read back differs from the key file: {}")                  \
    X(key_burning_stopped, "key burning stopped while {} ({} of {} key bits programmed): {}")    \
    /* The second MAC's write and what became of its address. */                                 \
    X(mac2_not_written, "WIFI_MAC2 {} not written: {}")                                          \
    X(mac2_written_unheld,                                                                       \
      "WIFI_MAC2 {} written, but the pool no longer holds it for {} (settled elsewhere "         \
      "meanwhile)")                                                                              \
    X(bits_programmed_then, "{} of {} bits programmed, {}")                                      \
    X(address_released, "address released")                                                      \
    X(address_quarantined, "address quarantined")                                                \
    X(address_not_released,                                                                      \
      "address not released: the pool no longer holds it for {} (settled elsewhere meanwhile)")  \
    X(address_not_quarantined,                                                                   \
      "address not quarantined: the pool no longer holds it for {} (settled elsewhere "          \
      "meanwhile)")                                                                              \
    /* The dialog's and the command line's WIFI_MAC2 and SWD key texts. */                       \
    X(mac2_not_hex, "MAC2 Format Wrong: \"{}\" does not give 6 bytes of hex digit pairs")        \
    X(mac2_format_wrong, "MAC2 Format Wrong")                                                    \
    X(swd_not_hex, "SWD Key Format Wrong: \"{}\" does not give 16 bytes of hex digit pairs")     \
    X(swd_format_wrong, "SWD Key Format Wrong")                                                  \
    X(field_written_otherwise, "{} is already written on the chip with another value")           \
    /* A port an eFuse command opens and reads. */                                               \
    X(port_open_failed, "open: {}")                                                              \
    X(efuse_read_failed, "eFuse read: {}")                                                       \
    X(socket_efuse_read_failed, "{}: eFuse read: {}")

// The numbers follow the position in the list and shift when an entry is inserted or moved, so
// they are fit for use within one run, as index into the text table, but not for storing. To store
// a kind, convert it with failureKindName and read it back with failureKindNamed. Code that casts
// a number to this enum must keep it below kFailureKindCount.
enum class FailureKind {
    // Must stay first, as the first row of the text table, with its empty name and empty pattern,
    // belongs to it. It is the kind of a default-constructed Failure, failed() is a comparison
    // with it, and failureKindOf gives it for an empty reason.
    none,   // nothing failed
    // Must stay directly before the list: the matching in store/failure.cpp starts at the value
    // after this one, and the second row of the text table is its "{}". A wrapper whose cause has
    // this kind reports its own kind instead, so "transfer failed: " before an unknown message is
    // still transfer_failed.
    other,  // a text of no known kind, kept as it was given
// Takes the name and drops the English text. Names must be valid identifiers, differ from each
// other and not be none or other, or the enum does not compile. The text table turns the same
// token into the stored name, so renaming an entry also changes what is written to the trace and
// the database, and failureKindNamed then gives no value for rows that hold the old name.
#define ZN417_FAILURE_KIND_VALUE(name, english) name,
    // Where a new entry goes in the list matters when texts are read back. "adapter gone (COM7 at
    // USB 1-2)" also fits "adapter gone ({})", which would take "COM7 at USB 1-2" as one value, so
    // the pattern with the USB place comes first. "Restore Meta fails: area rf not written back"
    // must meet restore_area_lost before "Restore Meta fails: {}", or kind() would answer
    // area_not_written_back, the kind of the wrapped rest. Two holes also need fixed text between
    // them, as the first of an adjacent pair would always read back empty.
    ZN417_FAILURE_KINDS(ZN417_FAILURE_KIND_VALUE)
#undef ZN417_FAILURE_KIND_VALUE
};

// `none`, `other` and one for each entry of the list.
#define ZN417_FAILURE_KIND_ONE(name, english) +1
// Each entry expands to +1, so a list of three entries would give 2 +1 +1 +1 = 5, with valid
// indexes 0 to 4. The 2 stands for the two enumerators written by hand and must change together
// with them and with the hand-written rows of the text table, whose size is this count. Too small
// a count does not compile; too large a one leaves rows at the end with an empty name and an empty
// pattern.
inline constexpr std::size_t kFailureKindCount = 2 ZN417_FAILURE_KINDS(ZN417_FAILURE_KIND_ONE);
#undef ZN417_FAILURE_KIND_ONE

// The stable name the trace and the database store ("sync_port_error"; "" for none).
[[nodiscard]] std::string_view failureKindName(FailureKind kind);
// Finds a kind by its stored name with an exact, case-sensitive comparison: "sync_port_error"
// gives that kind and "other" gives other. An empty name and a name the list does not hold both
// give no value, so a caller reading stored rows has to handle that case, and none never comes
// back from here.
[[nodiscard]] std::optional<FailureKind> failureKindNamed(std::string_view name);
// The English text with "{}" for each value ("{}" for other, "" for none).
[[nodiscard]] std::string_view failureKindEnglish(FailureKind kind);

}  // namespace zn417
