#!/usr/bin/env bash
# Builds the Debian packages of a built tree into a temporary folder and checks their names, metadata
# and contents with dpkg-deb, their signatures with openssl and their programs' libraries with ldd,
# all packages unpacked into one tree; there also the engine's unit with systemd-analyze, and its
# sysusers and tmpfiles entries with systemd-sysusers and systemd-tmpfiles, where those exist. Used by
# the test suite: check-packages.sh BUILD_DIR engine|no-engine (whether the build has qensub-engine).
set -euo pipefail
build_dir=$(cd "$1" && pwd)
with_engine=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
fail() {
    echo "check-packages: $*" >&2
    failures=$((failures + 1))
}

version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build_dir/CPackConfig.cmake")
cpack -G DEB -B "$work/out" --config "$build_dir/CPackConfig.cmake" > "$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; exit 1; }

# Every package unpacked into one tree, as installing them all would lay them out.
tree="$work/tree"
mkdir -p "$tree"
for deb in "$work"/out/*.deb; do dpkg-deb -x "$deb" "$tree"; done

deb_of() { # the package file of a package name
    local file
    file=$(find "$work/out" -maxdepth 1 -name "$1_${version}_*.deb" | head -n 1)
    [ -n "$file" ] || { fail "no package $1 for version $version"; return 1; }
    echo "$file"
}
contents() { # the paths a package holds, listed once per package
    local list="$1.list"
    [ -f "$list" ] || dpkg-deb -c "$1" | awk '{ print $6 }' | sed 's|^\./|/|' > "$list"
    cat "$list"
}
has_file() { # package, path
    contents "$1" | grep -qxF "$2" || fail "$(basename "$1") lacks $2"
}
depends_on() { # package, text that its Depends holds
    dpkg-deb -f "$1" Depends | grep -qF "$2" || fail "$(basename "$1") does not depend on $2"
}

packages=(libqensubmission0 libqensubmission-dev qensub python3-qensub)
[ "$with_engine" = engine ] && packages+=(qensub-engine)
built=$(find "$work/out" -maxdepth 1 -name '*.deb' | wc -l)
[ "$built" -eq ${#packages[@]} ] || fail "$built packages built, expected ${packages[*]}"

# The libraries: versioned files and SONAME links, no development link, a shlibs file for dependants,
# and dependencies on Debian's libraries found by dpkg-shlibdeps.
if runtime=$(deb_of libqensubmission0); then
    has_file "$runtime" "/usr/lib/libQenSubmission.so.${version}"
    has_file "$runtime" /usr/lib/libQenSubmission.so.0
    has_file "$runtime" "/usr/lib/libQenPlatformCoreFoundation.so.${version}"
    if contents "$runtime" | grep -q '\.so$'; then fail "the runtime package holds an unversioned .so link"; fi
    for library in libcurl libsqlite3 libxml2 libssl libicu; do depends_on "$runtime" "$library"; done
    dpkg-deb -I "$runtime" shlibs | grep -qx "libQenSubmission 0 libqensubmission0 (>= ${version})" ||
        fail "the runtime package's shlibs file does not name libQenSubmission"
    dpkg-deb -I "$runtime" postinst 2>/dev/null | grep -q ldconfig ||
        fail "the runtime package does not run ldconfig"
fi

if development=$(deb_of libqensubmission-dev); then
    for file in /usr/include/QenSubmission/QenSubmission.h /usr/include/QenSubmission/qensub.h \
        /usr/include/QenSubmission/platform/CoreFoundation/CoreFoundation.h \
        /usr/lib/libQenSubmission.so /usr/lib/cmake/QenSubmission/QenSubmissionConfig.cmake \
        /usr/lib/cmake/QenSubmission/QenSubmissionConfigVersion.cmake /usr/lib/cmake/QenSubmission/QenSubmissionTargets.cmake \
        /usr/lib/pkgconfig/QenSubmission.pc; do
        has_file "$development" "$file"
    done
    depends_on "$development" "libqensubmission0 (= ${version})"
    depends_on "$development" libxml2-dev
fi

if tools=$(deb_of qensub); then
    has_file "$tools" /usr/bin/qensub
    depends_on "$tools" "libqensubmission0 (= ${version})"
fi

if python=$(deb_of python3-qensub); then
    has_file "$python" /usr/lib/python3/dist-packages/qensub/__init__.py
    has_file "$python" /usr/lib/python3/dist-packages/qensub/_capi.py
    depends_on "$python" "libqensubmission0 (= ${version})"
    depends_on "$python" python3
    # The packaged module loads the packaged library by its SONAME.
    loaded=$(PYTHONPATH="$tree/usr/lib/python3/dist-packages" LD_LIBRARY_PATH="$tree/usr/lib" \
        /usr/bin/python3 -c 'import qensub; print(qensub.version())' 2>&1) || true
    [ "$loaded" = "$version" ] || fail "the packaged Python module does not load: $loaded"
fi

unit=/usr/lib/systemd/system/qensub-engine.service
setting() { sed -n "s/^$1:[A-Z]*=//p" "$build_dir/CMakeCache.txt"; } # a build setting's value
socket_unit=/usr/lib/systemd/system/qensub-engine.socket
if [ "$with_engine" = engine ] && engine=$(deb_of qensub-engine); then
    for file in /usr/bin/qensub-engine "$unit" "$socket_unit" /usr/lib/sysusers.d/qensub.conf /usr/lib/tmpfiles.d/qensub.conf; do
        has_file "$engine" "$file"
    done
    depends_on "$engine" "libqensubmission0 (= ${version})"
    dpkg-deb -e "$engine" "$work/engine-control"
    for script in postinst prerm postrm; do
        if [ ! -x "$work/engine-control/$script" ]; then
            fail "the engine package has no $script"
        elif ! sh -n "$work/engine-control/$script" 2> "$work/script.log"; then
            fail "the engine package's $script: $(cat "$work/script.log")"
        fi
    done
    for setting in User=qensub Group=qensub ExecStart=/usr/bin/qensub-engine RuntimeDirectory=qensub \
        StateDirectory=qensub ProtectSystem=strict NoNewPrivileges=yes PrivateTmp=yes ProtectHome=yes \
        "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6"; do
        grep -qxF "$setting" "$tree$unit" || fail "the unit lacks $setting"
    done
    grep -q '^LimitNOFILE=[0-9]' "$tree$unit" || fail "the unit sets no LimitNOFILE"
    grep -qxF Requires=qensub-engine.socket "$tree$unit" || fail "the unit does not require its socket"
    for setting in SocketUser=qensub SocketGroup=qensub SocketMode=0660 DirectoryMode=0750 \
        "ListenStream=$(setting QENSUB_MESSAGEPORT_FOLDER)/com.qenvale.subsdk.messageport"; do
        grep -qxF "$setting" "$tree$socket_unit" || fail "the socket unit lacks $setting"
    done

    if command -v systemd-analyze > /dev/null && [ -d /lib/systemd/system ]; then
        # The tree holds the system's units too, which the engine's unit needs (sysinit.target, ...).
        cp -rn /lib/systemd/system/. "$tree/usr/lib/systemd/system/"
        if ! output=$(systemd-analyze verify --man=no --root="$tree" "$tree$unit" "$tree$socket_unit" 2>&1) ||
            [ -n "$output" ]; then
            fail "systemd-analyze verify: $output"
        fi
    else
        echo "check-packages: no systemd-analyze here; the unit is not verified"
    fi

    if command -v systemd-sysusers > /dev/null && command -v systemd-tmpfiles > /dev/null; then
        # The sysusers entry makes the user and the group that the tmpfiles entries give the folders.
        mkdir -p "$tree/etc"
        systemd-sysusers --root="$tree" > /dev/null 2>&1 || fail "systemd-sysusers refused the entry"
        grep -q '^qensub:' "$tree/etc/group" || fail "sysusers made no group qensub"
        uid=$(awk -F: '$1 == "qensub" { print $3 }' "$tree/etc/passwd")
        [ -n "$uid" ] || fail "sysusers made no user qensub"
        # Files that root made in the shared folders before the package was installed.
        grep '^Z' "$tree/usr/lib/tmpfiles.d/qensub.conf" | while read -r _ path _; do
            path=${path//\"/}
            mkdir -p "$tree$path/folder-by-root" && chmod 0755 "$tree$path/folder-by-root"
            echo old > "$tree$path/made-by-root" && chmod 0640 "$tree$path/made-by-root"
        done
        systemd-tmpfiles --root="$tree" --create qensub.conf > "$work/tmpfiles.log" 2>&1 ||
            fail "systemd-tmpfiles: $(cat "$work/tmpfiles.log")"
        # The group's owner everywhere; the shared modes where the entry gives them, else the old ones.
        while read -r _ path mode _; do
            path=${path//\"/}
            file=640 folder=755
            if [ "$mode" = "~2770" ]; then file=660 folder=2770; fi
            for made in "made-by-root $file" "folder-by-root $folder"; do
                actual=$(stat -c '%a %u' "$tree$path/${made% *}")
                [ "$actual" = "${made#* } $uid" ] ||
                    fail "$path/${made% *} is '$actual' after tmpfiles, expected '${made#* } $uid'"
            done
        done < <(grep '^Z' "$tree/usr/lib/tmpfiles.d/qensub.conf")
        engine_state_folder=$(setting QENSUB_ENGINE_STATE_FOLDER)
        spool_folder=$(setting QENSUB_ENGINE_SPOOL_FOLDER)
        port_folder=$(setting QENSUB_MESSAGEPORT_FOLDER)
        seen=()
        while read -r type path mode owner group _; do
            [ "$type" = d ] || continue
            path=${path//\"/}
            actual=$(stat -c '%a %u' "$tree$path" 2>/dev/null) || { fail "tmpfiles made no $path"; continue; }
            [ "$actual" = "${mode#0} $uid" ] || fail "$path is '$actual', expected '${mode#0} $uid'"
            [ "$owner:$group" = qensub:qensub ] || fail "$path is not qensub's"
            # Closed to others. The engine's queue is its own; the spool takes files from the group
            # without letting it list or remove them; the socket folder is only passed through; the
            # shared ones are the group's, and what is made in them takes their group.
            (( (8#$mode & 8#0007) == 0 )) || fail "$path is open to others ($mode)"
            case "$path" in
            "$engine_state_folder") expected=0700 ;;
            "$spool_folder") expected=1730 ;;
            "$port_folder") expected=0750 ;;
            *) expected=2770 ;;
            esac
            [ "$mode" = "$expected" ] || fail "$path has the mode $mode, expected $expected"
            seen+=("$path")
        done < <(grep -v '^#' "$tree/usr/lib/tmpfiles.d/qensub.conf")
        for folder in "$engine_state_folder" "$spool_folder" "$port_folder"; do
            [[ " ${seen[*]} " == *" $folder "* ]] || fail "tmpfiles makes no $folder"
        done
    else
        echo "check-packages: no systemd-sysusers or systemd-tmpfiles here; their entries are not applied"
    fi
fi

# Removing the engine's package keeps the state; purging removes it. Run in a mount namespace of its
# own whose /var/lib and /run are empty, so the real folders are never touched.
if [ -n "${engine:-}" ] && [ "$(id -u)" = 0 ] && command -v unshare > /dev/null &&
    unshare --mount --propagation private true 2> /dev/null; then
    state=/var/lib/qensub
    port=$(setting QENSUB_MESSAGEPORT_FOLDER)
    if ! unshare --mount --propagation private sh -ec '
        mount -t tmpfs tmpfs /var/lib && mount -t tmpfs tmpfs /run
        mkdir -p "$2/engine" "$3" && touch "$2/engine/queue.sqlite" "$3/socket"
        "$1" remove
        [ -f "$2/engine/queue.sqlite" ] && [ -e "$3/socket" ] || { echo "remove took the state"; exit 1; }
        "$1" purge
        [ ! -e "$2" ] && [ ! -e "$3" ] || { echo "purge left the state"; exit 1; }' \
        sh "$work/engine-control/postrm" "$state" "$port" > "$work/purge.log" 2>&1; then
        fail "the engine package's postrm: $(cat "$work/purge.log")"
    fi
else
    echo "check-packages: no private mount namespace here; removing and purging are not tried"
fi

# The manual pages go with their programs.
if [ -n "${tools:-}" ]; then has_file "$tools" /usr/share/man/man1/qensub.1.gz; fi
if [ -n "${engine:-}" ]; then has_file "$engine" /usr/share/man/man8/qensub-engine.8.gz; fi

# Every library and program that the build signs carries its signature in the package too, made over
# the packaged (stripped) file by the build's signer.
signed_by_build() { # a file name: true when the build tree's file of that name has a current signature
    local built
    built=$(find "$build_dir" "$build_dir/platform" "$build_dir/tools" -maxdepth 2 -name "$1" -type f -print -quit)
    [ -n "$built" ] && [ -f "$built.sig" ] && [ ! "$built.sig" -ot "$built" ]
}
signature_of() { # a packaged file: where its signature is (libraries keep theirs out of ldconfig's sight)
    case "$1" in
    *.so.*) echo "$(dirname "$1")/qensub-signatures/$(basename "$1").sig" ;;
    *) echo "$1.sig" ;;
    esac
}
check_signatures() { # package, the files that may be signed (a grep pattern)
    local file signature
    while read -r file; do
        signed_by_build "$(basename "$file")" || continue
        signature=$(signature_of "$file")
        if ! contents "$1" | grep -qxF "$signature"; then
            fail "$(basename "$1"): $file has no signature at $signature"
        elif ! openssl cms -verify -binary -inform DER -in "$tree$signature" -content "$tree$file" \
            -CAfile "$build_dir/signing/ca.pem" -purpose any -out /dev/null 2> "$work/verify.log"; then
            fail "$(basename "$1"): the signature of $file does not verify: $(cat "$work/verify.log")"
        fi
    done < <(contents "$1" | grep -E "$2" | grep -v '\.sig$')
}
if [ -f "$build_dir/signing/ca.pem" ]; then
    if [ -n "${runtime:-}" ]; then check_signatures "$runtime" '\.so\.[0-9]+\.[0-9]+\.[0-9]+$'; fi
    if [ -n "${tools:-}" ]; then check_signatures "$tools" '^/usr/bin/[^/]+$'; fi
    if [ -n "${engine:-}" ]; then check_signatures "$engine" '^/usr/bin/[^/]+$'; fi
    signed=$(find "$tree" -name '*.sig' | wc -l)
    [ "$signed" -gt 0 ] || fail "the build signs, but no package holds a signature"
fi

# ldconfig finds nothing in the library folders that it takes for a broken library.
ldconfig_program=$(command -v ldconfig || echo /sbin/ldconfig)
if [ -x "$ldconfig_program" ]; then
    complaints=$("$ldconfig_program" -N -X -n "$tree/usr/lib" 2>&1 | grep 'is not an ELF file' || true)
    [ -z "$complaints" ] || fail "ldconfig: $complaints"
fi

# The packaged programs and libraries find every library they need in the packages or the system.
while read -r file; do
    missing=$(LD_LIBRARY_PATH="$tree/usr/lib" ldd "$file" 2>&1 | grep 'not found' || true)
    [ -z "$missing" ] || fail "${file#"$tree"} needs what no package holds: $missing"
done < <(find "$tree/usr/bin" "$tree/usr/lib" -maxdepth 1 -type f \( -perm -u+x -o -name '*.so.*' \) ! -name '*.sig')

# No installed file is left out of the packages, and none is writable by others.
cmake --install "$build_dir" --prefix "$work/all" > /dev/null
(cd "$work/all" && find . ! -type d | sed 's|^\.|/usr|') | sort > "$work/installed"
for deb in "$work"/out/*.deb; do contents "$deb"; done | grep -v '/$' | sort > "$work/packaged"
missing=$(comm -23 "$work/installed" "$work/packaged")
[ -z "$missing" ] || fail "installed but in no package: $missing"
for deb in "$work"/out/*.deb; do
    dpkg-deb -c "$deb" | awk '$1 !~ /^l/ && substr($1, 9, 1) == "w" { print $6 }' | while read -r file; do
        echo "check-packages: $(basename "$deb"): $file is writable by others" >&2
        echo x
    done
done | grep -q x && fail "packaged files writable by others"

[ "$failures" -eq 0 ] || exit 1
echo "packages ${packages[*]} hold what they should"
