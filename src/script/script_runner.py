"""The interpreter process of data scripts.

The server starts this file with Debian's Python, an empty environment and one socket on
descriptor 3; nothing else is inherited. With --restricted it confines itself before it reads
a single message: no file can be written, nothing but the interpreter's library read, no
socket opened, no program started and no other process signalled. Where a confinement cannot
be applied it says so in its first message and ends, so that no script ever runs unconfined
by accident.

Messages on the socket are JSON texts behind a four-byte big-endian length. Values keep their
type: maps cross as {"$map": {...}}, integers beyond 64 bits as {"$int": "digits"}, bytes as
{"$bytes": base64} and any other object as {"$str": its text}.
"""

import ast
import base64
import builtins
import codeop
import contextlib
import ctypes
import io
import json
import os
import resource
import socket
import struct
import sys
import sysconfig
import types

MAX_MESSAGE = 16 * 1024 * 1024
MAX_DEPTH = 16
MEMORY_LIMIT = 512 * 1024 * 1024

channel = socket.socket(fileno=3)


# ---- messages -------------------------------------------------------------------------------

def encode(value):
    if value is None or isinstance(value, (bool, float, str)):
        return value
    if isinstance(value, int):
        if -(1 << 63) <= value < (1 << 63):
            return value
        return {"$int": str(value)}
    if isinstance(value, (bytes, bytearray)):
        return {"$bytes": base64.b64encode(bytes(value)).decode("ascii")}
    if isinstance(value, (list, tuple)):
        return [encode(v) for v in value]
    if isinstance(value, dict):
        return {"$map": {str(k): encode(v) for k, v in value.items()}}
    return {"$str": str(value)}


class Record(dict):
    """A map from the server whose members are also attributes."""

    def __getattr__(self, name):
        try:
            return self[name]
        except KeyError:
            raise AttributeError(name) from None


def decode(value):
    if isinstance(value, list):
        return [decode(v) for v in value]
    if isinstance(value, dict):
        if "$map" in value:
            return Record((k, decode(v)) for k, v in value["$map"].items())
        if "$int" in value:
            return int(value["$int"])
        if "$bytes" in value:
            return base64.b64decode(value["$bytes"])
        if "$str" in value:
            return str(value["$str"])
        raise ValueError("unknown value tag")
    return value


def send(message):
    data = json.dumps(message, ensure_ascii=False, allow_nan=True).encode("utf-8")
    if len(data) > MAX_MESSAGE:
        data = json.dumps({"op": "result", "val": "Script Error: result too large"}).encode()
    channel.sendall(struct.pack(">I", len(data)) + data)


def receive_exactly(count):
    chunks = []
    while count:
        chunk = channel.recv(min(count, 1 << 20))
        if not chunk:
            raise EOFError
        chunks.append(chunk)
        count -= len(chunk)
    return b"".join(chunks)


def receive():
    (length,) = struct.unpack(">I", receive_exactly(4))
    if length > MAX_MESSAGE:
        raise ValueError("message too large")
    return json.loads(receive_exactly(length).decode("utf-8"))


# ---- confinement ----------------------------------------------------------------------------

SYS_LANDLOCK_CREATE_RULESET = 444
SYS_LANDLOCK_ADD_RULE = 445
SYS_LANDLOCK_RESTRICT_SELF = 446
PR_SET_NO_NEW_PRIVS = 38
PR_SET_PDEATHSIG = 1
SIGKILL = 9
LANDLOCK_RULE_PATH_BENEATH = 1
READ_FILE = 1 << 2
READ_DIR = 1 << 3

# Every system call that reaches beyond this process: new sockets, programs, processes and
# threads, signals to others, other processes' memory and scheduling, and the kernel
# interfaces that bypass the system call filter. They fail with EPERM, which a script sees as
# an ordinary error.
DENIED_CALLS = [
    "socket", "socketpair", "connect", "bind", "listen", "accept", "accept4",
    "execve", "execveat", "fork", "vfork", "clone", "clone3",
    "kill", "tkill", "tgkill", "rt_sigqueueinfo", "rt_tgsigqueueinfo",
    "pidfd_open", "pidfd_send_signal", "pidfd_getfd",
    "ptrace", "process_vm_readv", "process_vm_writev", "process_madvise",
    "io_uring_setup", "io_uring_enter", "io_uring_register",
    "bpf", "perf_event_open", "userfaultfd", "keyctl", "add_key", "request_key",
    "mount", "umount2", "unshare", "setns", "chroot", "pivot_root",
    "open_by_handle_at", "name_to_handle_at", "personality", "setrlimit", "prlimit64",
    "setpriority", "sched_setaffinity", "sched_setscheduler", "sched_setparam",
    "sched_setattr", "ioprio_set", "migrate_pages", "move_pages", "kcmp",
]

# Calls denied for one argument value (call, argument index, value): making another process the
# owner of the socket, which would have the kernel signal it on every message.
DENIED_ARGUMENTS = [
    ("fcntl", 1, 8),  # F_SETOWN
    ("fcntl", 1, 10),  # F_SETSIG
    ("fcntl", 1, 15),  # F_SETOWN_EX
    ("ioctl", 1, 0x8901),  # FIOSETOWN
    ("ioctl", 1, 0x8902),  # SIOCSPGRP
]


class ConfinementError(Exception):
    pass


def set_limits():
    for limit, value in (
        (resource.RLIMIT_AS, MEMORY_LIMIT),
        (resource.RLIMIT_FSIZE, 0),
        (resource.RLIMIT_NPROC, 0),
        (resource.RLIMIT_CORE, 0),
        (resource.RLIMIT_NOFILE, 64),
    ):
        resource.setrlimit(limit, (value, value))


def landlock(libc, readable):
    abi = libc.syscall(SYS_LANDLOCK_CREATE_RULESET, None, ctypes.c_size_t(0), ctypes.c_uint32(1))
    if abi < 1:
        raise ConfinementError("Landlock is not available: " + os.strerror(ctypes.get_errno()))
    handled_fs = (1 << 13) - 1
    if abi >= 2:
        handled_fs |= 1 << 13  # refer
    if abi >= 3:
        handled_fs |= 1 << 14  # truncate
    if abi >= 5:
        handled_fs |= 1 << 15  # ioctl on devices
    handled_net = 3 if abi >= 4 else 0  # bind and connect over TCP
    scoped = 3 if abi >= 6 else 0  # abstract sockets and signals beyond the domain
    attr = struct.pack("=QQQ", handled_fs, handled_net, scoped)
    size = 24 if abi >= 6 else 16 if abi >= 4 else 8
    buffer = ctypes.create_string_buffer(attr[:size], size)
    ruleset = libc.syscall(SYS_LANDLOCK_CREATE_RULESET, buffer, ctypes.c_size_t(size),
                           ctypes.c_uint32(0))
    if ruleset < 0:
        raise ConfinementError("Landlock refused the rule set: " +
                               os.strerror(ctypes.get_errno()))
    try:
        for path in readable:
            fd = os.open(path, os.O_PATH | os.O_CLOEXEC)
            try:
                rule = ctypes.create_string_buffer(struct.pack("=Qi", READ_FILE | READ_DIR, fd), 12)
                if libc.syscall(SYS_LANDLOCK_ADD_RULE, ctypes.c_int(ruleset),
                                ctypes.c_int(LANDLOCK_RULE_PATH_BENEATH), rule,
                                ctypes.c_uint32(0)) != 0:
                    raise ConfinementError("Landlock refused a rule for " + path + ": " +
                                           os.strerror(ctypes.get_errno()))
            finally:
                os.close(fd)
        if libc.syscall(SYS_LANDLOCK_RESTRICT_SELF, ctypes.c_int(ruleset), ctypes.c_uint32(0)):
            raise ConfinementError("Landlock could not be applied: " +
                                   os.strerror(ctypes.get_errno()))
    finally:
        os.close(ruleset)


def load_seccomp():
    try:
        return ctypes.CDLL("libseccomp.so.2", use_errno=True)
    except OSError as e:
        raise ConfinementError("libseccomp is not available: " + str(e)) from None


class ArgumentTest(ctypes.Structure):
    _fields_ = [("arg", ctypes.c_uint), ("op", ctypes.c_int), ("datum_a", ctypes.c_uint64),
                ("datum_b", ctypes.c_uint64)]


SCMP_CMP_EQ = 4


def seccomp(lib):
    lib.seccomp_init.restype = ctypes.c_void_p
    lib.seccomp_init.argtypes = [ctypes.c_uint32]
    lib.seccomp_rule_add.argtypes = [ctypes.c_void_p, ctypes.c_uint32, ctypes.c_int,
                                     ctypes.c_uint]
    lib.seccomp_rule_add_array.argtypes = [ctypes.c_void_p, ctypes.c_uint32, ctypes.c_int,
                                           ctypes.c_uint, ctypes.POINTER(ArgumentTest)]
    lib.seccomp_syscall_resolve_name.argtypes = [ctypes.c_char_p]
    lib.seccomp_load.argtypes = [ctypes.c_void_p]
    lib.seccomp_release.argtypes = [ctypes.c_void_p]
    allow = 0x7FFF0000
    eperm = 0x00050000 | 1
    context = lib.seccomp_init(allow)
    if not context:
        raise ConfinementError("seccomp could not be set up")
    try:
        for name in DENIED_CALLS:
            number = lib.seccomp_syscall_resolve_name(name.encode())
            if number < 0:
                continue  # not a call of this architecture
            if lib.seccomp_rule_add(context, eperm, number, 0) != 0:
                raise ConfinementError("seccomp refused the rule for " + name)
        for name, index, value in DENIED_ARGUMENTS:
            number = lib.seccomp_syscall_resolve_name(name.encode())
            test = ArgumentTest(index, SCMP_CMP_EQ, value, 0)
            if lib.seccomp_rule_add_array(context, eperm, number, 1, ctypes.byref(test)) != 0:
                raise ConfinementError("seccomp refused the rule for " + name)
        if lib.seccomp_load(context) != 0:
            raise ConfinementError("seccomp could not be applied")
    finally:
        lib.seccomp_release(context)


def confine(allowed):
    libc = ctypes.CDLL(None, use_errno=True)
    libc.syscall.restype = ctypes.c_long
    seccomp_library = load_seccomp()
    # Load what the allowed modules need while files can still be opened everywhere; later
    # imports read the interpreter's library only.
    for name in allowed:
        try:
            __import__(name)
        except ImportError:
            pass
    readable = sorted({os.path.realpath(p) for p in
                       (sysconfig.get_path("stdlib"), sysconfig.get_path("platstdlib"))
                       if p and os.path.isdir(p)})
    if libc.prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0:
        raise ConfinementError("no_new_privs could not be set")
    set_limits()
    landlock(libc, readable)
    seccomp(seccomp_library)


# ---- the language gate ----------------------------------------------------------------------

# Attributes that lead from an ordinary object to running frames, their globals and builtins,
# or to code: with them a script walks out of its own namespace into the runner's. Names that
# begin with "_" and every attribute of a code object ("co_") are refused as well.
FRAME_ATTRIBUTES = frozenset({
    "gi_frame", "gi_code", "gi_yieldfrom", "cr_frame", "cr_code", "cr_await", "cr_origin",
    "ag_frame", "ag_code", "ag_await", "f_back", "f_builtins", "f_globals", "f_locals",
    "f_code", "f_trace", "tb_frame", "tb_next",
})

# The names under which a checked script reaches its attributes, and the objects whose
# attributes it sets or deletes; a script cannot name them.
ATTRIBUTE_HOOK = "_attribute_"
STORE_HOOK = "_store_"


def plain(name):
    """`name` as the text that getattr looks up: a subclass of str whose methods the script
    made up (startswith that finds nothing) becomes the plain text it holds."""
    return str.__str__(name) if isinstance(name, str) else name


def refused_attribute(name):
    return isinstance(name, str) and (str.startswith(name, ("_", "co_")) or
                                      name in FRAME_ATTRIBUTES)


class Gate(ast.NodeVisitor):
    """Refuses every name that begins with "_" and every attribute that reaches the
    interpreter's internals: the doors out of a script's own namespace."""

    def refuse(self, name, node, attribute=False):
        if name and (name.startswith("_") or (attribute and refused_attribute(name))):
            raise SyntaxError('"%s" is not allowed in data scripts (line %d)'
                              % (name, getattr(node, "lineno", 0)))

    def visit_Name(self, node):
        self.refuse(node.id, node)
        self.generic_visit(node)

    def visit_Attribute(self, node):
        self.generic_visit(node)  # the first of a chain in reading order is the one named
        self.refuse(node.attr, node, attribute=True)

    def visit_MatchClass(self, node):
        # A class pattern reads its keywords as attributes of the subject.
        for name in node.kwd_attrs:
            self.refuse(name, node, attribute=True)
        self.generic_visit(node)

    def visit_arg(self, node):
        self.refuse(node.arg, node)
        self.generic_visit(node)

    def visit_keyword(self, node):
        self.refuse(node.arg, node)
        self.generic_visit(node)

    def visit_alias(self, node):
        self.refuse(node.name.split(".")[0], node)
        self.refuse(node.asname, node)

    def visit_FunctionDef(self, node):
        self.refuse(node.name, node)
        self.generic_visit(node)

    visit_AsyncFunctionDef = visit_FunctionDef

    def visit_ClassDef(self, node):
        self.refuse(node.name, node)
        self.generic_visit(node)

    def visit_Global(self, node):
        for name in node.names:
            self.refuse(name, node)

    visit_Nonlocal = visit_Global

    def visit_ImportFrom(self, node):
        self.refuse(node.module, node)
        self.generic_visit(node)


class AttributeHook(ast.NodeTransformer):
    """Has every attribute that a script reads pass the runner's check while it runs: `a.b`
    becomes `_attribute_(a, "b")`, so that no module that the script may not import is
    handed out through one that it may. An attribute that it sets or deletes passes the check
    of stores: `a.b = v` becomes `_store_(a, "b").b = v`."""

    def visit_Attribute(self, node):
        self.generic_visit(node)
        hook = ATTRIBUTE_HOOK if isinstance(node.ctx, ast.Load) else STORE_HOOK
        call = ast.copy_location(
            ast.Call(func=ast.Name(id=hook, ctx=ast.Load()),
                     args=[node.value, ast.Constant(value=node.attr)], keywords=[]), node)
        if isinstance(node.ctx, ast.Load):
            return call
        return ast.copy_location(ast.Attribute(value=call, attr=node.attr, ctx=node.ctx), node)


def checked(source, mode):
    """The code of a script that passed the gate, with its attributes hooked; SyntaxError
    naming what is refused."""
    tree = ast.parse(source, "<userScript>" if mode == "exec" else "<console>", mode)
    Gate().visit(tree)
    tree = ast.fix_missing_locations(AttributeHook().visit(tree))
    return compile(tree, "<userScript>" if mode == "exec" else "<console>", mode,
                   dont_inherit=True)


def refuse_attribute(name):
    if refused_attribute(name):
        raise AttributeError('"%s" is not allowed in data scripts' % name)


def module_allowed(module, allowed, owner=None, name=None):
    """An allowed module, or a submodule of one under its own name (os.path)."""
    if module.__name__ in allowed:
        return True
    return (isinstance(owner, types.ModuleType) and module_allowed(owner, allowed) and
            sys.modules.get(owner.__name__ + "." + name) is module)


def attribute_guard(allowed):
    def attribute(obj, name, *default):
        name = plain(name)
        refuse_attribute(name)
        value = getattr(obj, name, *default)
        if name in ("format", "format_map") and (
                isinstance(obj, str) or (isinstance(obj, type) and issubclass(obj, str))):
            return checked_formatting(obj, name)
        if isinstance(value, types.ModuleType) and not module_allowed(value, allowed, obj, name):
            raise AttributeError('"%s" is not allowed in data scripts: module %s is not among '
                                 'the allowed imports' % (name, value.__name__))
        return value
    return attribute


def guarded(function):
    def inner(obj, name, *rest):
        name = plain(name)
        refuse_attribute(name)
        return function(obj, name, *rest)
    return inner


SCRIPT_FILES = frozenset({"<userScript>", "<console>"})


def made_by_script(obj):
    """Whether a script made `obj`: a function or class it defined, or an instance of such a
    class. Whatever else it reaches (a module, the runner's and the library's classes and
    functions) the runner and later scripts rely on as it is."""
    if isinstance(obj, type):
        return type.__getattribute__(obj, "__module__") == "userScript"
    if isinstance(obj, types.FunctionType):
        return obj.__code__.co_filename in SCRIPT_FILES
    return type(obj).__module__ == "userScript" and not isinstance(obj, types.ModuleType)


def store_guard():
    """The check of every attribute that a script sets or deletes: allowed on parms, whose
    attributes stay for the later scripts of the production, on the maps of values it was
    given, and on what it made itself; refused on modules and everything else."""
    def store(obj, name):
        name = plain(name)
        refuse_attribute(name)
        if isinstance(obj, (Parms, Record)) or made_by_script(obj):
            return obj
        if isinstance(obj, types.ModuleType):
            what = "module " + obj.__name__
        elif isinstance(obj, type):
            what = "class " + obj.__name__
        else:
            what = "an object of type " + type(obj).__name__
        raise AttributeError('"%s" cannot be changed in data scripts: %s is not the script\'s '
                             'own' % (name, what))
    return store


def guarded_store(function, store):
    def inner(obj, name, *rest):
        return function(store(obj, name), plain(name), *rest)
    return inner


def guard_formatter(attribute):
    """string.Formatter resolves "{0.name}" into the object itself: its attributes pass the
    same check as a script's own."""
    import _string
    import string

    def get_field(self, field_name, args, kwargs):
        first, rest = _string.formatter_field_name_split(field_name)
        obj = self.get_value(first, args, kwargs)
        for is_attribute, key in rest:
            obj = attribute(obj, key) if is_attribute else obj[key]
        return obj, first

    string.Formatter.get_field = get_field


def checked_formatting(obj, name):
    """A text's own `format` and `format_map` resolve "{0.name}" in C, past every check: a
    script gets them as the checked string.Formatter instead, which formats alike."""
    import string

    formatter = string.Formatter()
    if isinstance(obj, str):
        if name == "format":
            return lambda *args, **kwargs: formatter.vformat(obj, args, kwargs)
        return lambda mapping: formatter.vformat(obj, (), mapping)
    if name == "format":
        return lambda template, *args, **kwargs: formatter.vformat(template, args, kwargs)
    return lambda template, mapping: formatter.vformat(template, (), mapping)


def make_builtins(allowed):
    real_import = builtins.__import__
    attribute = attribute_guard(allowed)

    def restricted_import(name, globals=None, locals=None, fromlist=(), level=0):
        # A script's own import statements hand over None or a tuple of names; the
        # interpreter's lazy imports on behalf of an allowed module (date parsing loads its
        # parser so) hand over a list, and are not the script's to choose.
        if type(fromlist) is list:
            return real_import(name, globals=globals, locals=locals, fromlist=fromlist,
                               level=level)
        if name not in allowed:
            raise SyntaxError("Module %s not safe for data scripts (ie not whitelisted)" % name)
        module = real_import(name, globals=globals, locals=locals, fromlist=fromlist,
                             level=level)
        for member in fromlist or ():
            attribute(module, member, None)  # "from re import enum" is an attribute read
        return module

    table = {k: v for k, v in vars(builtins).items() if not k.startswith("_")}
    for name in ("open", "eval", "exec", "compile", "input", "breakpoint", "globals",
                 "locals", "vars", "help", "exit", "quit", "copyright", "credits", "license"):
        table.pop(name, None)
    table["getattr"] = attribute
    store = store_guard()
    table["setattr"] = guarded_store(setattr, store)
    table["delattr"] = guarded_store(delattr, store)
    table["hasattr"] = guarded(hasattr)
    table["print"] = lambda *args, **kwargs: None
    table["__import__"] = restricted_import
    table["__build_class__"] = builtins.__build_class__
    table["__name__"] = "userScript"
    table[ATTRIBUTE_HOOK] = attribute
    table[STORE_HOOK] = store
    guard_formatter(attribute)
    return table


# ---- the server's objects -------------------------------------------------------------------

class Parms:
    """The job-data source of the labels being drawn. Its members call back into the server;
    attributes a script sets stay for the later scripts of this production."""

    def __init__(self, members, attributes):
        object.__setattr__(self, "_members", frozenset(members))
        object.__setattr__(self, "_attributes", frozenset(attributes))

    def __getattr__(self, name):
        if name in object.__getattribute__(self, "_members"):
            return lambda *args: call_server(name, args)
        if name in object.__getattribute__(self, "_attributes"):
            value = call_server(name, ())
            if isinstance(value, (dict, list)):
                # The server's own map or list, as far as the script can tell: what the script
                # changes in place goes back when its run ends.
                runner.read.append((name, value, encode(value)))
            return value
        raise AttributeError(name)

    def __setattr__(self, name, value):
        object.__getattribute__(self, "__dict__")[name] = value

    def __repr__(self):
        return "<parms>"


class ServerLogger:
    """The server's logger of the console: each call writes one line to the server's log."""

    def __init__(self, member):
        object.__setattr__(self, "member", member)

    def log(self, level, message, *args):
        call_server(self.member, (level, str(message) % args if args else str(message)))

    def debug(self, message, *args):
        self.log("debug", message, *args)

    def info(self, message, *args):
        self.log("info", message, *args)

    def warning(self, message, *args):
        self.log("warning", message, *args)

    def error(self, message, *args):
        self.log("error", message, *args)

    def __repr__(self):
        return "<logger>"


class DecimalState:
    """The state of the decimal module that outlives a script: the thread's context, and the
    defaults that every new context copies. A script changes them with calls and item stores
    (decimal.setcontext, traps[...] = True) that no attribute check sees, so each restricted
    script runs in the state the runner began with, and leaves the state before it as it was
    (a nested script its caller's)."""

    SETTINGS = ("prec", "rounding", "Emin", "Emax", "capitals", "clamp")

    def __init__(self):
        import decimal

        self.decimal = decimal
        self.first = decimal.DefaultContext.copy()

    @contextlib.contextmanager
    def fresh(self):
        defaults, first = self.decimal.DefaultContext, self.first
        for name in self.SETTINGS:
            setattr(defaults, name, getattr(first, name))
        for signal in first.traps:
            defaults.traps[signal] = first.traps[signal]
            defaults.flags[signal] = False
        with self.decimal.localcontext(first.copy()):
            yield


class Runner:
    def __init__(self, restricted, allowed):
        self.restricted = restricted
        self.builtins = make_builtins(frozenset(allowed)) if restricted else None
        self.decimal = DecimalState() if restricted and "decimal" in allowed else None
        self.codes = {}
        self.parms = None
        self.console_env = None
        self.depth = 0
        self.read = []  # (attribute, value, its form when read) of the run going on

    def compile(self, source):
        """The compiled code of `source`, or the error text; kept by source text."""
        found = self.codes.get(source)
        if found is None:
            try:
                if self.restricted:
                    found = (checked(source, "exec"), None)
                else:
                    found = (compile(source, "<userScript>", "exec", dont_inherit=True), None)
            except Exception as e:  # any refusal is the script's fault, never the runner's
                found = (None, "Script Error: " + str(e))
            if len(self.codes) > 4096:
                self.codes.clear()
            self.codes[source] = found
        return found

    def run(self, message):
        code, error = self.compile(message["src"])
        if error is not None:
            return {"op": "result", "val": error, "compileError": True}
        if message.get("parms") and self.parms is None:
            self.parms = Parms(message.get("members", []), message.get("attributes", []))
        env = {"val": decode(message.get("val")),
               "parms": self.parms if message.get("parms") else None}
        if self.restricted:
            env["__builtins__"] = self.builtins
        self.depth += 1
        outer, self.read = self.read, []
        try:
            with self.decimal.fresh() if self.decimal else contextlib.nullcontext():
                exec(code, env)
                if "val" not in env:
                    result = {"op": "result", "missing": True}
                else:
                    result = {"op": "result", "val": encode(env["val"])}
        except (Exception, SystemExit, GeneratorExit) as e:
            # Some errors carry no text (a MemoryError): their name is then the reason.
            if isinstance(e, SystemExit):
                text = "the script tried to exit"
            else:
                text = str(e) or type(e).__name__
            result = {"op": "result", "val": "Script Error: " + text,
                      "trace": type(e).__name__ + ": " + str(e)}
        finally:
            self.depth -= 1
            read, self.read = self.read, outer
        changed = []
        for name, value, before in read:
            after = encode(value)
            if after != before:
                changed.append({"member": name, "val": after})
        if changed:
            result["writeback"] = changed
        return result

    def console(self, message):
        """One entry of the interactive console: statements, or an expression whose value is
        shown, in a namespace that lasts as long as this process. The first entry brings the
        names to bind: values under "names", server calls under "members" and the logger's
        member under "logger". An entry that needs more lines answers "more"."""
        if self.console_env is None:
            self.console_env = self.console_namespace(message)
        source = message["src"]
        try:
            code = codeop.compile_command(source, "<console>", "single")
            if code is None:
                return {"op": "result", "val": "", "more": True}
            if self.restricted:
                code = checked(source, "single")
        except (SyntaxError, ValueError, OverflowError) as e:
            return {"op": "result", "val": "%s: %s\n" % (type(e).__name__, e), "error": True}
        shown, saved = io.StringIO(), (sys.stdout, sys.displayhook)
        sys.stdout, sys.displayhook = shown, sys.__displayhook__
        self.depth += 1
        try:
            exec(code, self.console_env)
            failed = False
        except (Exception, SystemExit, GeneratorExit) as e:
            shown.write("%s: %s\n" % (type(e).__name__, e))
            failed = True
        finally:
            self.depth -= 1
            sys.stdout, sys.displayhook = saved
        return {"op": "result", "val": shown.getvalue(), "error": failed}

    def console_namespace(self, message):
        env = dict(decode(message.get("names")) or {})
        if self.restricted:
            table = dict(self.builtins)
            table["print"] = builtins.print  # the console shows what is printed
            env["__builtins__"] = table
        for member in message.get("members", []):
            env[member] = (lambda name: lambda *args: call_server(name, args))(member)
        if message.get("logger"):
            env["logger"] = ServerLogger(message["logger"])
        return env

    def serve(self, message):
        op = message.get("op")
        if op == "run":
            return self.run(message)
        if op == "console":
            return self.console(message)
        if op == "compile":
            code, error = self.compile(message["src"])
            return {"op": "compiled", "error": error}
        if op == "check":
            # The plain compiler alone, with the script's place as its file name, for the
            # check of stored scripts; nothing is kept or run.
            try:
                compile(message["src"], str(message["file"]), "exec", dont_inherit=True)
                return {"op": "checked", "error": None}
            except Exception as e:
                return {"op": "checked", "error": type(e).__name__ + ": " + str(e)}
        raise ValueError("unknown message")


runner = None


def call_server(member, args):
    """Calls `member` of the server's parms and waits for its answer, serving the scripts
    that the server runs meanwhile."""
    if runner.depth > MAX_DEPTH:
        raise RecursionError("data scripts nest too deeply")
    send({"op": "call", "member": member, "args": [encode(a) for a in args]})
    while True:
        message = receive()
        op = message.get("op")
        if op == "return":
            return decode(message.get("val"))
        if op == "raise":
            raise RuntimeError(str(message.get("error")))
        send(runner.serve(message))


def end_with_server(parent):
    """However the server ends, even killed, this interpreter ends with it: a script that loops
    for ever must not outlive it. The kernel's parent-death signal follows the parent from here
    on; a parent that has already gone shows as another one."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0:
        raise ConfinementError("cannot end with the server: " + os.strerror(ctypes.get_errno()))
    if parent is not None and os.getppid() != parent:
        os._exit(0)


# How far a script's interpreter stands back behind the server's own threads: a script that
# computes to its time limit then takes the processor only while labels are not being drawn.
SCRIPT_NICENESS = 5


def main():
    global runner
    os.nice(SCRIPT_NICENESS)
    parent = None
    for arg in sys.argv:
        if arg.startswith("--parent="):
            parent = int(arg[len("--parent="):])
    try:
        end_with_server(parent)
    except Exception as e:
        send({"op": "fatal", "error": str(e)})
        return
    restricted = "--restricted" in sys.argv
    allowed = []
    for arg in sys.argv:
        if arg.startswith("--allowed="):
            allowed = [m for m in arg[len("--allowed="):].split(",") if m]
    if restricted:
        try:
            confine(allowed)
        except Exception as e:
            send({"op": "fatal", "error": str(e)})
            return
    runner = Runner(restricted, allowed)
    send({"op": "ready", "restricted": restricted})
    while True:
        try:
            message = receive()
        except EOFError:
            return
        send(runner.serve(message))


if __name__ == "__main__":
    main()
