#!/usr/bin/env python3
"""Resolves the build-time configuration in config/ into the constant arrays of
the application context (context_data.h) and writes them as one C++ source.

Run by the build; the program itself never reads config/.

    generate_context.py --config DIR --set NAME=VALUE ... \
        --asset KEY SOURCE BROTLI ... --icon-ico FILE --out FILE
"""
import argparse
import json
import os
import re
import struct
import sys

# The manifest map's key for the application's own catalogue. It must sort
# byte-wise before "core" so that the catalogue is the map's first entry.
APP_MANIFEST_KEY = "__app__"
CORE_PREFIX = "core:"
WINDOW_ICON_SIZE = 16


class ConfigError(Exception):
    pass


def byte_order(text):
    return text.encode("utf-8")


def load_json(path):
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError) as e:
        raise ConfigError(f"{path}: {e}")


def permission_id(prefix, command):
    return prefix + command.replace("_", "-")


def make_manifest(key, commands, default_set):
    if len(set(commands)) != len(commands):
        raise ConfigError(f"{key}: a command is listed twice")
    for c in commands:
        if not re.fullmatch(r"[a-z][a-z_]*", c):
            raise ConfigError(f"{key}: bad command name {c!r}")
    permissions = {}
    for prefix, allows in (("allow-", True), ("deny-", False)):
        for c in commands:
            permissions[permission_id(prefix, c)] = (c, allows)
    return {"key": key, "default": default_set, "permissions": permissions}


def load_manifests(config_dir):
    app = load_json(os.path.join(config_dir, "manifests", "app.json"))
    manifests = {APP_MANIFEST_KEY: make_manifest(APP_MANIFEST_KEY, app["commands"], None)}
    core = load_json(os.path.join(config_dir, "manifests", "core.json"))
    for key, body in core.items():
        if key != "core" and not key.startswith(CORE_PREFIX):
            raise ConfigError(f"manifest key {key!r} is outside core")
        manifests[key] = make_manifest(key, body.get("commands", []), body.get("default"))
    if min(manifests, key=byte_order) != APP_MANIFEST_KEY:
        raise ConfigError("the application manifest key must sort first")
    return manifests


def command_key(manifest_key, command):
    if manifest_key == APP_MANIFEST_KEY:
        return command
    if not manifest_key.startswith(CORE_PREFIX):
        raise ConfigError(f"manifest {manifest_key!r} has no commands of an area")
    return "plugin:" + manifest_key[len(CORE_PREFIX):] + "|" + command


def split_reference(reference, within):
    """A full reference splits at its last ':'; a bare one names `within`."""
    if ":" in reference:
        manifest, _, identifier = reference.rpartition(":")
        return manifest, identifier
    return within, reference


def resolve(manifests, references, within, allowed, denied, seen):
    for reference in references:
        manifest_key, identifier = split_reference(reference, within)
        manifest = manifests.get(manifest_key)
        if manifest is None:
            raise ConfigError(f"{reference!r}: no manifest {manifest_key!r}")
        if identifier == "default":
            if manifest["default"] is None:
                raise ConfigError(f"{reference!r}: {manifest_key!r} has no default set")
            if (manifest_key, identifier) in seen:
                raise ConfigError(f"{reference!r}: the sets refer to each other")
            resolve(manifests, manifest["default"], manifest_key, allowed, denied,
                    seen | {(manifest_key, identifier)})
            continue
        permission = manifest["permissions"].get(identifier)
        if permission is None:
            raise ConfigError(f"{reference!r}: no permission {identifier!r} in {manifest_key!r}")
        command, allows = permission
        (allowed if allows else denied).add(command_key(manifest_key, command))


def substitute(text, settings):
    def replace(match):
        name = match.group(1)
        if not settings.get(name):
            raise ConfigError(f"{text!r}: setting {name} is not given")
        return settings[name]

    return re.sub(r"\$\{([A-Z0-9_]+)\}", replace, text)


def load_capability(config_dir, manifests, settings):
    cap = load_json(os.path.join(config_dir, "capabilities", "default.json"))
    urls = [substitute(u, settings) for u in cap.get("remote", {}).get("urls", [])]
    for u in urls:
        if not re.fullmatch(r"https://(\*\.)?[a-z0-9.-]+", u):
            raise ConfigError(f"remote URL {u!r} is not https:// + a host")
    allowed, denied = set(), set()
    resolve(manifests, cap["permissions"], APP_MANIFEST_KEY, allowed, denied, frozenset())
    return {
        "local": bool(cap.get("local", False)),
        "urls": urls,
        "windows": cap.get("windows", []),
        "webviews": cap.get("webviews", []),
        "allowed": sorted(allowed, key=byte_order),
        "denied": sorted(denied, key=byte_order),
    }


def window_icon_rgba(ico_path):
    """The 16 x 16 image of an ICO file (32-bit BMP entry) as RGBA, top row first."""
    with open(ico_path, "rb") as f:
        data = f.read()
    reserved, kind, count = struct.unpack_from("<HHH", data, 0)
    if reserved != 0 or kind != 1:
        raise ConfigError(f"{ico_path}: not an icon file")
    for i in range(count):
        width, height, _, _, _, bpp, size, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
        if width != WINDOW_ICON_SIZE or height != WINDOW_ICON_SIZE:
            continue
        image = data[offset:offset + size]
        header_size, w, h2, _, bits, compression = struct.unpack_from("<IiiHHI", image, 0)
        if bpp != 32 or bits != 32 or compression != 0 or w != WINDOW_ICON_SIZE or h2 != 2 * WINDOW_ICON_SIZE:
            raise ConfigError(f"{ico_path}: the 16 x 16 image is not a 32-bit bitmap")
        stride = WINDOW_ICON_SIZE * 4
        pixels = image[header_size:header_size + stride * WINDOW_ICON_SIZE]
        rgba = bytearray()
        for row in reversed(range(WINDOW_ICON_SIZE)):  # bitmaps are stored bottom-up
            line = pixels[row * stride:(row + 1) * stride]
            for p in range(0, stride, 4):
                b, g, r, a = line[p:p + 4]
                rgba += bytes((r, g, b, a))
        return bytes(rgba)
    raise ConfigError(f"{ico_path}: no 16 x 16 image")


# ---- C++ output ----

def cpp_string(text):
    out = []
    for byte in text.encode("utf-8"):
        ch = chr(byte)
        if ch in '"\\':
            out.append("\\" + ch)
        elif 0x20 <= byte < 0x7F:
            out.append(ch)
        else:
            out.append("\\%03o" % byte)
    return '"' + "".join(out) + '"'


def cpp_bytes(data):
    lines = []
    for i in range(0, len(data), 16):
        lines.append("    " + ", ".join("0x%02x" % b for b in data[i:i + 16]) + ",")
    return "\n".join(lines)


def cpp_views(name, texts):
    if not texts:
        return f"constexpr std::span<const std::string_view> {name}{{}};\n"
    body = "\n".join(f"    {cpp_string(t)}sv," for t in texts)
    return f"constexpr std::string_view {name}_items[] = {{\n{body}\n}};\n" \
           f"constexpr std::span<const std::string_view> {name}{{{name}_items}};\n"


def cpp_bool(value):
    return "true" if value else "false"


def write_source(out_path, app, manifests, access, assets, icon):
    parts = ["// Generated by src/context/generate_context.py from config/. Do not edit.\n",
             '#include "context/context_data.h"\n\n#include <array>\n\n',
             "namespace corvane::context::data {\nnamespace {\nusing namespace std::string_view_literals;\n\n"]
    parts.append(cpp_views("kBundleIcons", app["bundle"]["icon"]))
    manifest_rows = []
    for index, key in enumerate(sorted(manifests, key=byte_order)):
        m = manifests[key]
        name = f"kManifest{index}"
        parts.append(f"// {key}\n")
        parts.append(cpp_views(name + "Default", m["default"] or []))
        ids = sorted(m["permissions"], key=byte_order)
        if ids:
            rows = "\n".join(
                f"    {{{cpp_string(i)}sv, {cpp_string(m['permissions'][i][0])}sv, {cpp_bool(m['permissions'][i][1])}}},"
                for i in ids)
            parts.append(f"constexpr PermissionData {name}Permissions_items[] = {{\n{rows}\n}};\n"
                         f"constexpr std::span<const PermissionData> {name}Permissions{{{name}Permissions_items}};\n\n")
        else:
            parts.append(f"constexpr std::span<const PermissionData> {name}Permissions{{}};\n\n")
        manifest_rows.append(f"    {{{cpp_string(key)}sv, {cpp_bool(m['default'] is not None)}, "
                             f"{name}Default, {name}Permissions}},")
    parts.append("constexpr ManifestData kManifestItems[] = {\n" + "\n".join(manifest_rows) + "\n};\n\n")
    for field in ("urls", "windows", "webviews", "allowed", "denied"):
        parts.append(cpp_views("kAccess_" + field, access[field]))
    asset_rows = []
    for index, (key, expanded_size, stored) in enumerate(assets):
        parts.append(f"constexpr std::uint8_t kAsset{index}[] = {{\n{cpp_bytes(stored)}\n}};\n")
        asset_rows.append(f"    {{{cpp_string(key)}sv, kAsset{index}, {expanded_size}}},")
    parts.append("constexpr AssetData kAssetItems[] = {\n" + "\n".join(asset_rows) + "\n};\n")
    parts.append(f"constexpr std::uint8_t kWindowIcon[] = {{\n{cpp_bytes(icon)}\n}};\n")
    parts.append("}  // namespace\n\n")
    security = app["app"]["security"]
    parts.append(
        "const ConfigData kConfig{\n"
        f"    {cpp_string(app['productName'])}sv,\n"
        f"    {cpp_string(app['version'])}sv,\n"
        f"    {cpp_string(app['identifier'])}sv,\n"
        f"    {cpp_string(app['build']['frontendDist'])}sv,\n"
        "    kBundleIcons,\n"
        f"    {cpp_bool(app['app']['withGlobalApi'])},\n"
        f"    {cpp_bool(security['freezePrototype'])},\n"
        f"    {cpp_bool(security['assetProtocol'])},\n"
        f"    {cpp_bool(security['ipcIsolation'])},\n"
        "};\n\n"
        "const PackageData kPackage{\n"
        f"    {cpp_string(app['package']['authors'])}sv,\n"
        f"    {cpp_string(app['package']['description'])}sv,\n"
        f"    {cpp_string(app['package']['buildName'])}sv,\n"
        "};\n\n"
        "const std::span<const ManifestData> kManifests{kManifestItems};\n\n"
        f"const AccessData kAccess{{{cpp_bool(access['local'])}, kAccess_urls, kAccess_windows, kAccess_webviews, "
        "kAccess_allowed, kAccess_denied};\n\n"
        "const std::span<const AssetData> kAssets{kAssetItems};\n\n"
        "const std::span<const std::uint8_t, kWindowIconSize * kWindowIconSize * 4> kWindowIconRgba{kWindowIcon};\n\n"
        "}  // namespace corvane::context::data\n")
    text = "".join(parts)
    try:
        with open(out_path, encoding="utf-8") as f:
            if f.read() == text:
                return  # unchanged: keep the timestamp, spare the rebuild
    except OSError:
        pass
    with open(out_path, "w", encoding="utf-8") as f:
        f.write(text)


def check_app_config(app):
    """The values that the program's own code relies on must be present and of the right kind."""
    for path in (("productName",), ("version",), ("identifier",), ("build", "frontendDist"),
                 ("package", "authors"), ("package", "description"), ("package", "buildName")):
        value = app
        for step in path:
            value = value.get(step) if isinstance(value, dict) else None
        if not isinstance(value, str) or not value:
            raise ConfigError(f"app.json: {'.'.join(path)} must be a text")
    if app["app"].get("windows"):
        raise ConfigError("app.json: the program creates its windows itself; declare none")
    if app["bundle"].get("publisher") is not None:
        raise ConfigError("app.json: the program has no bundle publisher")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--config", required=True)
    parser.add_argument("--set", action="append", default=[], metavar="NAME=VALUE")
    parser.add_argument("--asset", action="append", nargs=3, default=[], metavar=("KEY", "SOURCE", "BROTLI"))
    parser.add_argument("--icon-ico", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    try:
        settings = dict(s.split("=", 1) for s in args.set)
        app = load_json(os.path.join(args.config, "app.json"))
        check_app_config(app)
        manifests = load_manifests(args.config)
        access = load_capability(args.config, manifests, settings)
        assets = []
        for key, source, compressed in sorted(args.asset, key=lambda a: byte_order(a[0])):
            with open(source, "rb") as f:
                expanded_size = len(f.read())
            with open(compressed, "rb") as f:
                assets.append((key, expanded_size, f.read()))
        icon = window_icon_rgba(args.icon_ico)
        write_source(args.out, app, manifests, access, assets, icon)
    except (ConfigError, OSError, KeyError, ValueError) as e:
        print(f"generate_context: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
