// `zn417 key`, `zn417 efuse read`, `zn417 efuse write`: the eFuse operations of the
// window without it. Burning is irreversible, so nothing goes to a chip unless
// --confirm-irreversible is given and every input has passed its checks.
#include <cstdio>
#include <exception>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/cli/chip_ports.h"
#include "app/cli/cli_output.h"
#include "app/cli/commands.h"
#include "device/uart_imp.h"
#include "efuse/efuse_ctrl.h"
#include "efuse/efuse_write_flow.h"
#include "efuse/field_edit.h"
#include "efuse/key_burning.h"

namespace zn417::cli {

namespace {

constexpr int kOk = kExitOk;
constexpr int kDeviceFailure = kExitDeviceFailure;
constexpr int kUsageError = kExitUsage;

// Results (one line per chip, or the JSON object) go to standard output; console
// lines are the chatty log (see cli_output.h).
void resultLine(const std::string& text) {
    static ResultOutput out;
    out.line(text);
}

// Boxes of the flows become lines on standard error.
ErrorBox printingBox() {
    return
        [](const std::string& title, const std::string& text) { errorLine(title + ": " + text); };
}

// Per-chip progress, as burn shows it without a terminal: a line when a chip starts
// and at every tenth of its bits.
BitProgress progressLines() {
    struct Last {
        std::string port;
        std::size_t tenth = 0;
    };
    auto last = std::make_shared<Last>();
    return [last](const std::string& port, std::size_t done, std::size_t total) {
        const std::size_t tenth = total == 0 ? 10 : done * 10 / total;
        if (port == last->port && tenth == last->tenth) return;
        last->port = port;
        last->tenth = tenth;
        resultLine(fmt::format("{}: {} of {} bits burned", port, done, total));
    };
}

bool confirmed(bool confirm) {
    if (!confirm) {
        errorLine(
            "refused: burning eFuse cannot be undone; add --confirm-irreversible to go ahead");
        return false;
    }
    return true;
}

std::string hexBytes(const std::vector<std::uint8_t>& bytes, const char* separator) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i != 0) out += separator;
        out += fmt::format("{:02x}", bytes[i]);
    }
    return out;
}

// Opens and synchronises the one chip and reads its eFuse image into `ctrl`. nullopt
// when the port did not open (said on standard error: nothing was sent); else the
// port, whose `failure` says why the image was not read.
std::optional<EfuseChipPort> readChipEfuse(const std::string& name, Session& session,
                                           const StopRequest& stop, EfuseCtrl& ctrl) {
    auto opened = openPorts({name}, session.baudrate(), session.queue);
    if (!opened) return std::nullopt;
    EfuseChipPort port = std::move(opened->front());
    readChipEfuse(port, ctrl, stop);
    return port;
}

// ---- zn417 key ----

struct KeyOptions {
    PortOptions ports;
    std::string keyFile;
    bool confirm = false;
};

int runKey(const KeyOptions& opts) {
    if (!confirmed(opts.confirm)) return kUsageError;
    // The key is checked before any port is opened: a refused key sends nothing.
    const KeyFileResult key = readSecureKey(opts.keyFile);
    if (!key.key) {
        errorLine(key.failure.kind() == FailureKind::key_file_missing
                      ? "key file not found: " + opts.keyFile + " (" + key.failure.english() + ")"
                      : key.failure.english());
        return kUsageError;
    }
    PortSet set;
    if (!set.resolve(opts.ports)) return kUsageError;

    Session session;
    if (std::string why = session.problem(); !why.empty()) {
        errorLine(why);
        return kUsageError;
    }
    const StopRequest stop = stopOnSignal();
    auto opened = openPorts(set.names(), session.baudrate(), session.queue);
    if (!opened) return kUsageError;
    std::vector<EfuseChipPort>& open = *opened;

    std::vector<EfusePort> ready;
    for (EfuseChipPort& p : open)
        if (p.link) ready.push_back({p.name, p.link.get()});
    KeyBurnResult result;
    if (!ready.empty()) {
        // The confirmation flag stands for the three confirmations of the window.
        result = SecurityBootWriteThread(opts.keyFile, "1", ready, session.queue, printingBox(),
                                         progressLines(), stop);
        session.queue.dropAll();
        if (result.refused) return kUsageError;
    }

    int code = kOk;
    std::size_t next = 0;
    for (const EfuseChipPort& p : open) {
        if (!p.link) {
            resultLine(p.name + ": fail: " + p.failure.english());
            code = kDeviceFailure;
            continue;
        }
        const ChipReport& chip = result.chips.at(next++);
        if (chip.ok() && chip.alreadyDone) {
            resultLine(p.name + ": success (the chip already holds this key; nothing burned)");
        } else if (chip.ok()) {
            resultLine(fmt::format("{}: success ({} key bits burned, read back)", p.name,
                                   chip.tally.bitsProgrammed));
        } else {
            resultLine(p.name + ": fail: " + chip.failure.english());
            code = kDeviceFailure;
        }
    }
    return finalCode(code);
}

// ---- zn417 efuse read ----

struct EfuseReadOptions {
    PortOptions ports;
    bool json = false;
};

void printReadFailure(const std::string& name, const std::string& error, bool json) {
    if (!json) {
        resultLine(name + ": fail: " + error);
        return;
    }
    // A script reading JSON gets JSON also when the read failed.
    nlohmann::ordered_json doc;
    doc["port"] = name;
    doc["result"] = "fail";
    doc["reason"] = error;
    resultLine(doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void printImageJson(const std::string& name, const EfuseCtrl& ctrl) {
    nlohmann::ordered_json doc;
    doc["port"] = name;
    doc["result"] = "success";
    nlohmann::ordered_json fields = nlohmann::ordered_json::array();
    for (const EfuseField& f : EFUSE_FIELDS)
        fields.push_back({{"name", f.name},
                          {"offset", f.start},
                          {"length", f.length},
                          {"hex", hexBytes(ctrl.getEfuseValue(f.name), "")}});
    doc["fields"] = fields;
    doc["secure_key_file_order"] = hexBytes(secureKeyInFileOrder(ctrl), "");
    doc["image"] =
        hexBytes(std::vector<std::uint8_t>(ctrl.efuseBytes.begin(), ctrl.efuseBytes.end()), "");
    resultLine(doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void printImageTable(const std::string& name, const EfuseCtrl& ctrl) {
    resultLine(fmt::format("{}: eFuse image ({} bytes)", name, EFUSE_SIZE));
    resultLine(fmt::format("{:<14} {:>6} {:>6}  {}", "field", "offset", "length", "bytes"));
    for (const EfuseField& f : EFUSE_FIELDS)
        resultLine(fmt::format("{:<14} {:>6} {:>6}  {}", f.name, f.start, f.length,
                               hexBytes(ctrl.getEfuseValue(f.name), " ")));
    resultLine("SECURE_KEY in key-file order: " + hexBytes(secureKeyInFileOrder(ctrl), " "));
}

int runRead(const EfuseReadOptions& opts) {
    PortSet set;
    if (!set.resolve(opts.ports)) return kUsageError;
    const std::string& name = set.names().front();

    EfuseCtrl ctrl;
    std::string error;
    {
        Session session;
        if (std::string why = session.problem(); !why.empty()) {
            errorLine(why);
            return kUsageError;
        }
        const std::optional<EfuseChipPort> port =
            readChipEfuse(name, session, stopOnSignal(), ctrl);
        if (!port) return kUsageError;
        error = port->failure.english();
    }
    if (!error.empty()) {
        printReadFailure(name, error, opts.json);
        return finalCode(kDeviceFailure);
    }
    if (opts.json) {
        printImageJson(name, ctrl);
    } else {
        printImageTable(name, ctrl);
    }
    return finalCode(kOk);
}

// ---- zn417 efuse write ----

struct WriteOptions {
    PortOptions ports;
    FieldTexts texts;
    bool confirm = false;
};

// nullopt (after saying why) when a text fails the dialog's checks, or when every
// text is the all-zero pattern that leaves its field.
bool checkedTexts(const FieldTexts& texts) {
    const std::vector<Failure> failures = fieldTextFailures(texts);
    for (const Failure& why : failures) errorLine("refused: " + why.english());
    return failures.empty();
}

// Against the image read from the chip: a refusal, or nothing left to burn, ends the
// run with the chip's result line and its status; else nullopt, and the fields the
// chip does not hold yet are set in `ctrl`.
std::optional<int> settleAgainstChip(const std::string& name, const FieldTexts& texts,
                                     EfuseCtrl& ctrl) {
    const FieldSettling settled = settleFieldsAgainstChip(texts, ctrl);
    if (settled.outcome == FieldSettling::Outcome::Refused) {
        // Refusals after the chip was read are results of that chip: exit 1.
        resultLine(name + ": fail: refused: " + settled.failure.english());
        return kDeviceFailure;
    }
    if (settled.outcome == FieldSettling::Outcome::AlreadyHeld) {
        resultLine(name + ": success (the chip already holds these values; nothing burned)");
        return kOk;
    }
    return std::nullopt;
}

int runWrite(const WriteOptions& opts) {
    if (!opts.texts.mac2 && !opts.texts.swdKey) {
        errorLine("nothing to write: give --mac2 and/or --swd-key");
        return kUsageError;
    }
    if (!confirmed(opts.confirm)) return kUsageError;
    // The texts pass the dialog's checks before any port is opened.
    if (!checkedTexts(opts.texts)) return kUsageError;
    if (const FieldsToStore store = fieldsToStore(opts.texts); !store.mac2 && !store.swd) {
        errorLine("nothing to write: the all-zero patterns leave both fields as they are");
        return kUsageError;
    }
    PortSet set;
    if (!set.resolve(opts.ports)) return kUsageError;
    const std::string& name = set.names().front();

    Session session;
    if (std::string why = session.problem(); !why.empty()) {
        errorLine(why);
        return kUsageError;
    }
    const StopRequest stop = stopOnSignal();
    EfuseCtrl ctrl;
    const std::optional<EfuseChipPort> port = readChipEfuse(name, session, stop, ctrl);
    if (!port) return kUsageError;
    if (port->failure.failed()) {
        resultLine(name + ": fail: " + port->failure.english());
        return finalCode(kDeviceFailure);
    }
    if (auto settled = settleAgainstChip(name, opts.texts, ctrl)) return finalCode(*settled);

    // Only the bits the fields add and the chip does not hold are programmed.
    const ChipReport report =
        EfuseWriteThreadFunc(planOnChipJustRead(ctrl, EfusePort{name, port->link.get()}),
                             session.queue, printingBox(), progressLines(), stop);
    session.queue.dropAll();
    if (!report.ok()) {
        resultLine(name + ": fail: " + report.failure.english());
        return finalCode(kDeviceFailure);
    }
    resultLine(fmt::format("{}: success ({} bits programmed)", name, report.tally.bitsProgrammed));
    return finalCode(kOk);
}

}  // namespace

void addEfuseCommands(CLI::App& app, int& exitCode) {
    auto keyOpts = std::make_shared<KeyOptions>();
    CLI::App* key = app.add_subcommand("key",
                                       "burn the first 36 bytes of a secure-boot public key file "
                                       "into the eFuse of every given chip, "
                                       "one after the other (irreversible)");
    addPortOptions(*key, keyOpts->ports, true);
    key->add_option("--key", keyOpts->keyFile,
                    "public key file (.key); its first 36 bytes are burned")
        ->required();
    key->add_flag("--confirm-irreversible", keyOpts->confirm,
                  "confirm that the key can never be replaced and secure boot never turned off");
    key->callback([keyOpts, &exitCode] { exitCode = runKey(*keyOpts); });

    CLI::App* efuse =
        app.add_subcommand("efuse", "read the eFuse image, or write WiFi MAC2 and the SWD key");
    efuse->require_subcommand(1);

    auto readOpts = std::make_shared<EfuseReadOptions>();
    CLI::App* read =
        efuse->add_subcommand("read", "print every eFuse field (name, offset, length, bytes)");
    addPortOptions(*read, readOpts->ports, false);
    read->add_flag("--json", readOpts->json,
                   "print one JSON object on one line instead of the table (also on failure: "
                   "\"result\": \"fail\" with a \"reason\")");
    read->callback([readOpts, &exitCode] { exitCode = runRead(*readOpts); });

    auto writeOpts = std::make_shared<WriteOptions>();
    CLI::App* write = efuse->add_subcommand("write",
                                            "read the chip's eFuse image, apply --mac2 / --swd-key "
                                            "and program the image (irreversible)");
    addPortOptions(*write, writeOpts->ports, false);
    write->add_option("--mac2", writeOpts->texts.mac2,
                      "second WiFi MAC address, aa:bb:cc:dd:ee:ff");
    write->add_option("--swd-key", writeOpts->texts.swdKey, "SWD debug key, 32 hexadecimal digits");
    write->add_flag("--confirm-irreversible", writeOpts->confirm,
                    "confirm that the eFuse bits can never be cleared");
    write->callback([writeOpts, &exitCode] { exitCode = runWrite(*writeOpts); });
}

}  // namespace zn417::cli
