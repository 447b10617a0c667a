# shellcheck shell=bash
# Installing, and the release: the manual page, NEWS.md and the release archive.
ci_group "install and release"
ci_step install \
    "the README's install lines, and in parts; the manual page and its version" groff-base
ci_step deb "the README's debhelper rules build a package: tested, dynamic, without the licence" \
    build-essential debhelper dpkg-dev cmake libgtest-dev git
ci_step news "NEWS.md has a heading for the version project() gives"
ci_step dist "the release archive holds the tracked files, the same bytes each time" git
ci_step distcheck "the release archive builds, tests and installs, unpacked outside git" \
    git g++ cmake make libgtest-dev
ci_step dist-attributes "dist refuses a repository's own info/attributes" git

# The version build/ was configured with, and the name of its release archive.
read_version() {
    need_build
    version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/CMakeCache.txt)
    [[ -n $version ]] || fail "build/CMakeCache.txt names no project version"
    archive=build/print-backwards-$version.tar.gz
}
make_archive() {
    cmake --build build --target dist >/dev/null
    [[ -f $archive ]] || fail "the dist target wrote no $archive"
    cp "$archive" "$work/first.tar.gz"
}
need_archive() {
    [[ -f $work/first.tar.gz ]] || make_archive
}

step_install() {
    local line packager
    line=$(printed_line README.md '^cmake --install build --prefix /usr/local$')
    packager=$(printed_line README.md '^DESTDIR=/tmp/stage cmake --install build ')
    need_build
    step "install, whole and without the licence; the manual page renders and names the version"
    # The README's lines, under roots of CI's own: this machine's /usr/local and /tmp stay as
    # they are.
    echo "README, under DESTDIR=$work/whole: $line"
    DESTDIR=$work/whole bash -c "$line" >/dev/null
    DESTDIR=$work/runtime cmake --install build --prefix /usr/local \
        --component print-backwards_Runtime >/dev/null
    [[ $(installed "$work/whole") == "$program $licence $manual " ]] ||
        fail "cmake --install put $(installed "$work/whole")in place, not $program $manual $licence"
    [[ $(installed "$work/runtime") == "$program $manual " ]] ||
        fail "the print-backwards_Runtime component put $(installed "$work/runtime")in place, not" \
            "$program $manual"
    echo "README, with $work/stage for /tmp/stage: $packager"
    bash -c "${packager/DESTDIR=\/tmp\/stage /DESTDIR=$work/stage }" >/dev/null
    [[ $(installed "$work/stage") == "${program/local\//} ${manual/local\//} " ]] ||
        fail "the README's line for packagers put $(installed "$work/stage")in place, not" \
            "${program/local\//} ${manual/local\//}"
    check_manual
    install_without_licence
    echo "installed $program $manual $licence; without $licence as a component and by the option"
}
check_manual() {
    local warnings
    warnings=$(groff -man -ww -z "$work/whole/$manual" 2>&1)
    [[ -z $warnings ]] || fail "groff finds fault with the manual page: $warnings"
    read_version
    grep -q "^\.TH .*\"print-backwards $version\"" "$work/whole/$manual" ||
        fail "print-backwards.1 does not name version $version, which CMakeLists.txt gives"
}
install_without_licence() {
    # A packager's plain install, as debhelper makes it, can leave the licence out too.
    cmake build -DPRINT_BACKWARDS_INSTALL_LICENSE=OFF >/dev/null
    DESTDIR=$work/no-licence cmake --install build --prefix /usr/local >/dev/null
    cmake build -DPRINT_BACKWARDS_INSTALL_LICENSE=ON >/dev/null
    [[ $(installed "$work/no-licence") == "$program $manual " ]] ||
        fail "with PRINT_BACKWARDS_INSTALL_LICENSE=OFF, cmake --install put" \
            "$(installed "$work/no-licence")in place, not $program $manual"
}

step_news() {
    read_version
    step "the release: NEWS.md names version $version"
    grep -q "^## $version " NEWS.md ||
        fail "NEWS.md has no heading '## $version ...' for this release"
    echo "NEWS.md: $(grep -m1 "^## $version " NEWS.md)"
}

step_dist() {
    read_version
    step "dist: the release archive holds the tracked files, the same bytes each time"
    make_archive
    dist_same_bytes
    dist_refuses_changes
    dist_holds_tracked
}
dist_same_bytes() {
    # Touched, every tracked file is newer than the archive, yet the commit and so the bytes are
    # one.
    git ls-files -z | xargs -0 touch
    cmake --build build --target dist >/dev/null
    cmp "$archive" "$work/first.tar.gz" || fail "the dist target wrote other bytes the second time"
    # Settings of the user's that change what git archive writes, or the files it reads.
    mkdir -p "$work/home"
    printf '[tar]\n\tumask = 0022\n[tar "tar.gz"]\n\tcommand = gzip -c\n[core]\n\tautocrlf = true\n' \
        >"$work/home/.gitconfig"
    HOME=$work/home XDG_CONFIG_HOME=$work/home/.config cmake --build build --target dist >/dev/null
    cmp "$archive" "$work/first.tar.gz" ||
        fail "the user's git configuration changed the archive's bytes"
}
dist_refuses_changes() {
    # A tracked file that differs from the commit fails the archive, and is named.
    echo >>NEWS.md
    if cmake --build build --target dist >"$work/dist-changed.log" 2>&1; then
        git checkout -- NEWS.md
        fail "the dist target made an archive from a work tree whose NEWS.md differs from the" \
            "commit"
    fi
    git checkout -- NEWS.md
    log_says dist-changed 'M NEWS.md'
    cmp "$archive" "$work/first.tar.gz" || fail "the failed dist left another archive in place"
}
dist_holds_tracked() {
    tar -tzf "$archive" >"$work/archive-list" || fail "tar cannot list $archive"
    grep -v '/$' "$work/archive-list" | sed "s|^print-backwards-$version/||" | sort >"$work/archived"
    git ls-files | sort >"$work/tracked"
    [[ -s $work/tracked ]] || fail "git lists no tracked file"
    grep -q -v "^print-backwards-$version/" "$work/archive-list" &&
        fail "$archive holds files outside print-backwards-$version/"
    diff "$work/tracked" "$work/archived" ||
        fail "$archive does not hold exactly the tracked files (< tracked only, > archived only)"
    echo "$archive: $(wc -l <"$work/archived") files, all tracked, under print-backwards-$version/"
}

step_distcheck() {
    read_version
    need_archive
    step "distcheck: build, test and install from the unpacked archive, outside git"
    tar -xzf "$archive" -C "$work"
    local unpacked=$work/print-backwards-$version
    if git -C "$unpacked" rev-parse --git-dir >/dev/null 2>&1; then
        fail "$unpacked is inside a git work tree, so the check would not be outside git"
    fi
    cmake -S "$unpacked" -B "$unpacked/build" >"$work/distcheck.log" 2>&1 || {
        cat "$work/distcheck.log" >&2
        fail "configuring the unpacked archive failed"
    }
    cmake --build "$unpacked/build"
    ctest --test-dir "$unpacked/build" --output-on-failure --no-tests=error
    DESTDIR=$work/from-archive cmake --install "$unpacked/build" --prefix /usr/local >/dev/null
    [[ $(installed "$work/from-archive") == "$program $licence $manual " ]] ||
        fail "installing from the archive put $(installed "$work/from-archive")in place"
    echo "built, tested and installed from $unpacked"
}

step_dist_attributes() {
    read_version
    need_archive
    step "dist refuses a repository's own attributes file, which git archive would apply"
    plant_attributes
    if cmake --build build --target dist >"$work/dist-attributes.log" 2>&1; then
        unplant_attributes
        fail "the dist target made an archive under $attributes"
    fi
    unplant_attributes
    log_says dist-attributes 'info/attributes sets attributes'
    cmp "$archive" "$work/first.tar.gz" || fail "the refused dist left another archive in place"
    echo "it refuses, naming $attributes"
}
plant_attributes() {
    attributes=$(git rev-parse --path-format=absolute --git-path info/attributes)
    [[ ! -e $attributes ]] || fail "$attributes exists already, so the check would change it"
    # A clone made without git's templates has no info folder; leave the clone as it was found.
    attributes_folder=$(dirname "$attributes")
    [[ -d $attributes_folder ]] && made_folder= || made_folder=$attributes_folder
    mkdir -p "$attributes_folder"
    echo 'NEWS.md export-ignore' >"$attributes"
}
unplant_attributes() {
    rm -f "$attributes"
    [[ -z $made_folder ]] || rmdir "$made_folder"
}

# A package of the tree, in a copy of its own, built by the first rules that README.md prints,
# under a debian/ folder of CI's that says no more than a package must.
step_deb() {
    read_version
    local tree=$work/deb-tree/print-backwards-$version unpacked=$work/deb-unpacked deb
    step "the README's debhelper rules build a package of version $version"
    copy_tree "$tree"
    mkdir -p "$tree/debian"
    awk '/^```make$/ { blocks++; inside = blocks == 1; next } /^```$/ { inside = 0 } inside' \
        README.md >"$work/rules"
    grep -q '^%:$' "$work/rules" || fail "README.md prints no debhelper rules ('%:') in a make block"
    { echo '#!/usr/bin/make -f' && cat "$work/rules"; } >"$tree/debian/rules"
    chmod +x "$tree/debian/rules"
    cat >"$tree/debian/control" <<'END'
Source: print-backwards
Section: utils
Priority: optional
Maintainer: print-backwards CI <root@localhost>
Build-Depends: debhelper-compat (= 13), cmake, libgtest-dev
Standards-Version: 4.6.2
Rules-Requires-Root: no

Package: print-backwards
Architecture: any
Depends: ${shlibs:Depends}, ${misc:Depends}
Description: prints the integers 9 down to 1 on one line
 Built by CI from the tree, with the rules that README.md prints.
END
    printf '%s\n' "print-backwards ($version-1) unstable; urgency=medium" "" \
        "  * Built by CI with the rules that README.md prints." "" \
        " -- print-backwards CI <root@localhost>  $(date -R)" >"$tree/debian/changelog"
    # Binary only: the copy has no original archive beside it. The tests run, as at a buildd.
    (cd "$tree" && env -u DEB_BUILD_OPTIONS dpkg-buildpackage -b -us -uc) \
        >"$work/deb.log" 2>&1 || {
        cat "$work/deb.log" >&2
        fail "dpkg-buildpackage with the README's rules failed"
    }
    grep -E -q 'tests passed, [0-9]+ tests failed out of [1-9]' "$work/deb.log" || {
        cat "$work/deb.log" >&2
        fail "the package's build ran no test"
    }
    deb=$(find "$work/deb-tree" -maxdepth 1 -name "print-backwards_$version-1_*.deb")
    [[ -n $deb ]] || fail "dpkg-buildpackage wrote no print-backwards_$version-1_*.deb"
    dpkg-deb -x "$deb" "$unpacked"
    [[ -x $unpacked/usr/bin/print-backwards && -f $unpacked/usr/share/man/man1/print-backwards.1.gz ]] ||
        fail "$(basename "$deb") has no /usr/bin/print-backwards or manual page: $(installed "$unpacked")"
    [[ ! -e $unpacked/usr/share/doc/print-backwards/LICENSE ]] ||
        fail "$(basename "$deb") holds the licence, which the README's rules leave out"
    readelf -lW "$unpacked/usr/bin/print-backwards" >"$work/deb-headers" ||
        fail "readelf cannot read the package's program"
    grep -q 'INTERP' "$work/deb-headers" ||
        fail "the package's program is linked statically, though the README's rules turn that off"
    echo "$(basename "$deb"): $(installed "$unpacked")"
}
