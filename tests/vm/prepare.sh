#!/usr/bin/env bash
# Makes what a guest run needs, once: the Debian packages, Debian's own kernel
# trimmed to the drivers the scenarios use (cached under build/vm/kernel), and
# the initramfs. Prints the cache folder on its last line.
#
#   tests/vm/prepare.sh [BUILD_DIR]      default: build/vm
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=${1:-$here/../../build/vm}
mkdir -p "$out"
out=$(cd "$out" && pwd)

# qemu for the guest, busybox for its user space, udev so that the guest can
# run systemd-udevd from the host's /usr, acl for getfacl in the checks.
packages=(qemu-system-x86 busybox-static cpio xz-utils udev acl)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
done
# Root installs and refreshes the package lists itself; anyone else through sudo.
SUDO=
[ "$(id -u)" -eq 0 ] || SUDO=sudo
if [ ${#missing[@]} -gt 0 ]; then
  echo "vm: installing ${missing[*]}" >&2
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null
fi

# The modules in the order they load (each needs the ones before it).
modules=(
  drivers/usb/common/usb-common drivers/usb/core/usbcore
  drivers/usb/host/xhci-hcd drivers/usb/host/xhci-pci
  drivers/usb/serial/usbserial drivers/usb/serial/ftdi_sio
  drivers/hid/hid drivers/hid/usbhid/usbhid drivers/hid/hid-generic drivers/hid/uhid
  drivers/usb/gadget/udc/udc-core drivers/usb/gadget/udc/dummy_hcd
  fs/configfs/configfs drivers/usb/gadget/libcomposite drivers/usb/gadget/function/usb_f_hid
  drivers/virtio/virtio_ring drivers/virtio/virtio_pci_modern_dev
  drivers/virtio/virtio_pci_legacy_dev drivers/virtio/virtio drivers/virtio/virtio_pci
  net/9p/9pnet net/9p/9pnet_virtio fs/netfs/netfs fs/fscache/fscache fs/9p/9p
)

# The kernel: the version Debian's metapackage names today, kept once fetched.
package=$(apt-cache depends linux-image-amd64 2>/dev/null |
  awk '/Depends: linux-image-[0-9]/ {print $2; exit}')
if [ -z "$package" ]; then
  # No package lists yet on a fresh machine.
  $SUDO apt-get update -qq
  package=$(apt-cache depends linux-image-amd64 | awk '/Depends: linux-image-[0-9]/ {print $2; exit}')
fi
kernel=$out/kernel/$package
if [ ! -s "$kernel/vmlinux" ]; then
  echo "vm: fetching and trimming $package" >&2
  work=$out/kernel/.work
  rm -rf "$work" && mkdir -p "$work/x"
  # Package lists older than the archive name a file it no longer has.
  download() { (cd "$work" && apt-get download -qq -o APT::Sandbox::User=root "$package"); }
  download || { $SUDO apt-get update -qq && download; }
  patterns=('./boot/vmlinuz-*')
  for m in "${modules[@]}"; do patterns+=("./lib/modules/*/kernel/$m.ko"); done
  dpkg-deb --fsys-tarfile "$work"/"$package"_*.deb | tar -x -C "$work/x" --wildcards "${patterns[@]}"
  mkdir -p "$work/kmod"
  for m in "${modules[@]}"; do cp "$work"/x/lib/modules/*/kernel/"$m".ko "$work/kmod/"; done
  # Under TCG the decompressor is slow: boot the ELF inside vmlinuz, an xz
  # stream that begins with FD 37 7A 58 5A 00.
  vmlinuz=$(echo "$work"/x/boot/vmlinuz-*)
  offset=$(LC_ALL=C grep -obUaP '\xFD7zXZ\x00' "$vmlinuz" | awk -F: 'NR == 1 {print $1}')
  tail -c +$((offset + 1)) "$vmlinuz" >"$work/vmlinux.xz"
  xz -dc --single-stream "$work/vmlinux.xz" >"$work/vmlinux"
  printf '%s\n' "${modules[@]##*/}" >"$work/kmod/order"
  rm -rf "$kernel" && mkdir -p "$kernel"
  mv "$work/vmlinux" "$work/kmod" "$kernel/"
  rm -rf "$work"
fi

# The initramfs: busybox, /init, the modules; /usr comes from the host over 9p.
root=$out/initramfs
rm -rf "$root" && mkdir -p "$root"/{bin,dev,proc,sys,tmp,run,etc,mnt,share,usr,root}
cp /bin/busybox "$root/bin/busybox"
for applet in $("$root/bin/busybox" --list); do
  [ "$applet" = busybox ] || ln -sf busybox "$root/bin/$applet"
done
ln -s bin "$root/sbin"
ln -s usr/lib "$root/lib"
ln -s usr/lib64 "$root/lib64"
# systemd-udevd is udevadm under another name.
ln -sf /usr/bin/udevadm "$root/bin/systemd-udevd"
cp -r "$kernel/kmod" "$root/kmod"
cp "$here"/guest/init "$root/init"
cp "$here"/guest/etc/* "$root/etc/"
chmod 755 "$root/init"
(cd "$root" && find . | cpio -o -H newc --quiet) >"$out/initramfs.cpio"
ln -sfn "$kernel/vmlinux" "$out/vmlinux"
echo "$out"
