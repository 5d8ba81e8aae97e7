/*
 * Presents invented USB-serial adapters to programs started under umockdev's preload, while the
 * far end of each adapter's line stays in the test process for an emulated chip. Adding an adapter
 * describes its sysfs devices, opens a pseudo-terminal, links the device node to it and attaches a
 * handler that passes calls through; removing one undoes this. Attaching and detaching run on a
 * thread of the rig's own that serves a GLib main loop, and a mutex guards the table of adapters.
 * An adapter must be added before its descriptor, rate or attributes are asked for, and a child
 * sees it only when started with the rig's environment.
 */
#include "usb_rig/usb_adapter_rig.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <umockdev.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "sim/pty_endpoint.h"

// A handler that lets every ioctl (and read or write, where umockdev routes those to
// it) of a client run on the client's own descriptor: the pseudo-terminal behind the
// node. umockdev's default answers them itself and refuses termios.
extern "C" {
// Holds no state of its own. The parent must stay the first member, because GObject casts between
// the two types by address.
struct ZnPassThrough {
    UMockdevIoctlBase parent_instance;
};
struct ZnPassThroughClass {
    UMockdevIoctlBaseClass parent_class;
};
}

// NOLINTBEGIN: GObject's type macros
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wcast-align"
#pragma GCC diagnostic ignored "-Wpedantic"
G_DEFINE_TYPE(ZnPassThrough, zn_pass_through, UMOCKDEV_TYPE_IOCTL_BASE)

static gboolean zn_pass_through_run(UMockdevIoctlBase*, UMockdevIoctlClient* client) {
    // Every path completes the request exactly once and returns TRUE, meaning handled; a client
    // left without an answer would stay blocked in its call.
    int error = 0;
    GError* failure = nullptr;
    const int result = umockdev_ioctl_client_execute(client, &error, &failure);
    if (failure != nullptr) {  // the client went away meanwhile
        g_error_free(failure);
        umockdev_ioctl_client_complete(client, -1, EIO);
        return TRUE;
    }
    // The client gets the result and errno of its own call, so a refused termios setting looks to
    // it as it would on the bare terminal.
    umockdev_ioctl_client_complete(client, result, error);
    return TRUE;
}

// One function serves all three hooks, since executing a request runs whichever call the client
// made.
static void zn_pass_through_class_init(ZnPassThroughClass* type) {
    auto* base = UMOCKDEV_IOCTL_BASE_CLASS(type);
    base->handle_ioctl = zn_pass_through_run;
    base->handle_read = zn_pass_through_run;
    base->handle_write = zn_pass_through_run;
}

// Empty, but G_DEFINE_TYPE declares it and needs a definition.
static void zn_pass_through_init(ZnPassThrough*) {}

// The caller owns the one reference; removeNode drops it.
static UMockdevIoctlBase* newPassThrough() {
    return UMOCKDEV_IOCTL_BASE(g_object_new(zn_pass_through_get_type(), nullptr));
}
#pragma GCC diagnostic pop
// NOLINTEND

#ifdef ZN417_TSAN_BUILD
// GLib's own locking (futexes) is invisible to ThreadSanitizer, which then reports
// GLib's main loop handing its memory between the rig's threads; GLib, GIO, GObject
// and umockdev are not ours and not instrumented. Races in our code are still found.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libglib-2.0.so.0\n"
           "called_from_lib:libgio-2.0.so.0\n"
           "called_from_lib:libgobject-2.0.so.0\n"
           "called_from_lib:libumockdev.so.0\n"
           "race:libglib-2.0.so.0\n"
           "race:libgio-2.0.so.0\n"
           "race:libgobject-2.0.so.0\n"
           "race:libumockdev.so.0\n";
}
#endif

namespace zn417::test {

namespace {

namespace fs = std::filesystem;

// Reads errno when called, so nothing that may change errno can come between the failed call and
// this one.
std::string systemError(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// "1-2.4" -> the sysfs path of its USB device below the host controller:
// "usb1/1-2/1-2.4" (each hub a folder on the way).
std::string usbDevicePath(const std::string& location) {
    const auto dash = location.find('-');
    // Refuses "12", "-2.4" and "1-": a bus and at least one port are needed.
    if (dash == std::string::npos || dash == 0 || dash + 1 >= location.size())
        throw std::invalid_argument("a USB location is BUS-PORT[.PORT...]: " + location);
    std::string path = "/devices/pci0000:00/0000:00:14.0/usb" + location.substr(0, dash);
    // For "1-2.4" the first round finds the dot at 3 and appends "/1-2"; the next finds none,
    // appends the whole "/1-2.4" and returns.
    for (std::size_t at = dash + 1;; ++at) {
        at = location.find('.', at);
        path += "/" + location.substr(0, at);
        if (at == std::string::npos) return path;
    }
}

// The number at the end of the name: "ttyUSB10" gives 10, and a name without one gives 0.
unsigned ttyMinor(const std::string& name) {
    std::size_t digits = name.size();
    while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9') --digits;
    return digits == name.size() ? 0u : static_cast<unsigned>(std::stoul(name.substr(digits)));
}

// Runs fn on the loop's thread and returns once it has finished. The call lives in this stack
// frame, so the wait is what keeps it valid. fn must not throw, as the promise is set only after
// it returns, and must not take the rig's mutex, which add and remove hold while waiting here.
void runOn(GMainContext* context, std::function<void()> fn) {
    struct Call {
        std::function<void()> fn;
        std::promise<void> done;
    } call{std::move(fn), {}};
    auto future = call.done.get_future();
    g_main_context_invoke(
        context,
        [](gpointer data) -> gboolean {
            auto* c = static_cast<Call*>(data);
            c->fn();
            c->done.set_value();
            // Once only: a second run would use a frame that is gone.
            return G_SOURCE_REMOVE;
        },
        &call);
    future.wait();
}

}  // namespace

struct UsbAdapterRig::Impl {
    struct Node {
        UsbAdapter adapter;
        // portAttribute relies on the second entry being the usb-serial port.
        std::vector<std::string> syspaths;  // the tty first: removed in this order
        int master = -1;
        int slave = -1;  // kept open: the master never sees a hang-up between two opens
        UMockdevIoctlBase* handler = nullptr;
    };

    UMockdevTestbed* testbed = nullptr;
    std::string root;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    std::thread loopThread;
    mutable std::mutex mutex;  // guards nodes between the test's threads
    std::map<std::string, Node> nodes;

    // The caller holds the mutex and has checked that the name is free.
    void addNode(const UsbAdapter& a) {
        const std::string usb = usbDevicePath(a.location);
        // The four devices nest. For ttyUSB1 at 1-2.4 they end in "1-2.4", "1-2.4:1.0", "ttyUSB1"
        // and "tty/ttyUSB1", so the tty's link climbs three folders to the interface and comes
        // down to the port.
        const std::string interface = usb + "/" + a.location + ":1.0";
        const std::string port = interface + "/" + a.name;
        const std::string tty = port + "/tty/" + a.name;
        // For "1-2.4", busnum is 1 and devpath is 2.4. The first adapter in an empty rig gets
        // devnum 2.
        std::string description =
            "P: " + usb + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nA: idVendor=" + a.vid +
            "\nA: idProduct=" + a.pid +
            "\nA: busnum=" + a.location.substr(0, a.location.find('-')) +
            "\nA: devpath=" + a.location.substr(a.location.find('-') + 1) +
            "\nA: devnum=" + std::to_string(nodes.size() + 2) + "\n";
        // An empty text leaves the attribute out altogether, as on an adapter that has no serial
        // number.
        if (!a.manufacturer.empty()) description += "A: manufacturer=" + a.manufacturer + "\n";
        if (!a.product.empty()) description += "A: product=" + a.product + "\n";
        if (!a.serial.empty()) description += "A: serial=" + a.serial + "\n";
        description += "\nP: " + interface +
                       "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nA: bInterfaceNumber=00\n";
        description += "\nP: " + port + "\nE: SUBSYSTEM=usb-serial\n";
        if (a.latencyMs) description += "A: latency_timer=" + std::to_string(*a.latencyMs) + "\n";
        // libserialport finds the USB attributes only through the tty's "device" link
        description += "\nP: " + tty + "\nE: SUBSYSTEM=tty\nE: DEVNAME=/dev/" + a.name +
                       "\nA: dev=188:" + std::to_string(ttyMinor(a.name)) +
                       "\nL: device=../../../" + a.name + "\n";
        GError* error = nullptr;
        if (!umockdev_testbed_add_from_string(testbed, description.c_str(), &error)) {
            std::string why = error ? error->message : "?";
            if (error) g_error_free(error);
            throw std::runtime_error("umockdev cannot add " + a.name + ": " + why);
        }

        // The node is a pseudo-terminal of our own, not umockdev's: umockdev makes a
        // node's terminal once per name and refuses to make it again after a removal.
        Node node;
        node.adapter = a;
        node.syspaths = {"/sys" + tty, "/sys" + port, "/sys" + interface, "/sys" + usb};
        // Close-on-exec keeps both ends out of the children, which reach the terminal only by
        // opening the node; an inherited copy would keep it alive after removeNode.
        node.master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        if (node.master < 0 || ::grantpt(node.master) != 0 || ::unlockpt(node.master) != 0)
            throw std::runtime_error(systemError("posix_openpt"));
        char slavePath[128];
        if (::ptsname_r(node.master, slavePath, sizeof slavePath) != 0)
            throw std::runtime_error(systemError("ptsname"));
        node.slave = ::open(slavePath, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (node.slave < 0) throw std::runtime_error(systemError("open pty slave"));
        const fs::path devNode = fs::path(root) / "dev" / a.name;
        fs::create_directories(devNode.parent_path());
        fs::create_symlink(slavePath, devNode);

        node.handler = newPassThrough();
        const std::string devName = "/dev/" + a.name;
        bool attached = false;
        // On the loop's thread, whose default context is the one the loop serves.
        runOn(context, [&] {
            GError* e = nullptr;
            attached = umockdev_testbed_attach_ioctl(testbed, devName.c_str(), node.handler, &e);
            if (e) g_error_free(e);
        });
        if (!attached) throw std::runtime_error("umockdev cannot take the ioctls of " + devName);
        // From here the table's entry owns both descriptors and the handler. Node has no
        // destructor, so removeNode must run before an entry is dropped.
        nodes[a.name] = node;
    }

    // Releases what addNode made but leaves the entry in the table, for the caller to erase under
    // the same lock. The handler is detached before the terminal it serves is closed.
    void removeNode(Node& node) {
        const std::string devName = "/dev/" + node.adapter.name;
        runOn(context, [&] {
            GError* e = nullptr;
            umockdev_testbed_detach_ioctl(testbed, devName.c_str(), &e);
            if (e) g_error_free(e);
        });
        g_object_unref(node.handler);
        // the socket stays behind, and a listener for a node of the same name cannot
        // take its path again
        std::error_code gone;
        fs::remove(fs::path(root) / "ioctl" / "dev" / node.adapter.name, gone);
        for (const auto& path : node.syspaths)
            umockdev_testbed_remove_device(testbed, path.c_str());
        // A failure is ignored, not thrown, since the destructor comes through here too.
        std::error_code ec;
        fs::remove(fs::path(root) / "dev" / node.adapter.name, ec);
        ::close(node.slave);
        ::close(node.master);
    }

    // The caller holds the mutex; the reference lasts until the adapter is removed.
    const Node& node(const std::string& name) const {
        auto it = nodes.find(name);
        if (it == nodes.end()) throw std::invalid_argument("no adapter " + name + " in the rig");
        return it->second;
    }
};

// An empty text means the rig can run; otherwise it is the reason a test gives for skipping. The
// library is looked for again here because it may have gone since the build.
std::string UsbAdapterRig::unavailable() {
#ifndef ZN417_UMOCKDEV_PRELOAD
    return "umockdev's preload library was not found when the tests were built";
#else
    if (::access(ZN417_UMOCKDEV_PRELOAD, R_OK) != 0)
        return std::string("umockdev's preload library is missing: ") + ZN417_UMOCKDEV_PRELOAD;
    return {};
#endif
}

UsbAdapterRig::UsbAdapterRig() : impl_(std::make_unique<Impl>()) {
    impl_->testbed = umockdev_testbed_new();
    gchar* root = umockdev_testbed_get_root_dir(impl_->testbed);
    impl_->root = root;
    g_free(root);
    impl_->context = g_main_context_new();
    impl_->loop = g_main_loop_new(impl_->context, FALSE);
    // The thread keeps a plain pointer to Impl, which the destructor's join keeps valid. Context
    // and loop must exist before it starts.
    impl_->loopThread = std::thread([impl = impl_.get()] {
        // the ioctl sockets listen on the context that is this thread's default
        g_main_context_push_thread_default(impl->context);
        g_main_loop_run(impl->loop);
        g_main_context_pop_thread_default(impl->context);
    });
}

UsbAdapterRig::~UsbAdapterRig() {
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        // While the loop still runs, so that each handler is detached on its thread.
        for (auto& [name, node] : impl_->nodes) impl_->removeNode(node);
        impl_->nodes.clear();
    }
    g_main_loop_quit(impl_->loop);
    // Only after the join is nothing using the loop and context released below.
    impl_->loopThread.join();
    g_object_unref(impl_->testbed);
    g_main_loop_unref(impl_->loop);
    g_main_context_unref(impl_->context);
}

void UsbAdapterRig::add(const UsbAdapter& adapter) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (impl_->nodes.count(adapter.name) != 0)
        throw std::invalid_argument(adapter.name + " is in the rig already");
    impl_->addNode(adapter);
}

// Closes the master, so a chip sitting on it must be gone first. The name can then be added again,
// at another location too.
void UsbAdapterRig::remove(const std::string& name) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    auto it = impl_->nodes.find(name);
    if (it == impl_->nodes.end()) throw std::invalid_argument("no adapter " + name + " in the rig");
    impl_->removeNode(it->second);
    impl_->nodes.erase(it);
}

// Borrowed: the rig closes it when the adapter is removed.
int UsbAdapterRig::masterFd(const std::string& name) const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->node(name).master;
}

std::function<unsigned()> UsbAdapterRig::hostRate(const std::string& name) const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    const int slave = impl_->node(name).slave;
    // Asks the slave afresh at each call and takes no lock, so a chip may call it from its own
    // thread, but only until the adapter is removed.
    return [slave] { return sim::PtyEndpoint::hostBaudrate(slave); };
}

std::string UsbAdapterRig::portAttribute(const std::string& name,
                                         const std::string& attribute) const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // substr(1) turns "/sys/..." into "sys/...": joining an absolute path would discard the
    // testbed's root. A missing attribute reads as an empty text.
    std::ifstream in(fs::path(impl_->root) / impl_->node(name).syspaths.at(1).substr(1) /
                     attribute);
    std::string value;
    std::getline(in, value);
    return value;
}

std::vector<std::string> UsbAdapterRig::environment() const {
    std::vector<std::string> env = {"UMOCKDEV_DIR=" + impl_->root};
#ifdef ZN417_UMOCKDEV_PRELOAD
    env.push_back(std::string("LD_PRELOAD=") + ZN417_UMOCKDEV_PRELOAD);
#endif
#ifdef ZN417_ASAN_BUILD
    // AddressSanitizer's runtime wants to come first; umockdev's preload does not touch
    // what it instruments.
    const char* options = std::getenv("ASAN_OPTIONS");
    // Options already set are kept in front: "a=1" becomes "a=1:verify_asan_link_order=0".
    env.push_back(std::string("ASAN_OPTIONS=") + (options ? std::string(options) + ":" : "") +
                  "verify_asan_link_order=0");
#endif
    return env;
}

}  // namespace zn417::test
