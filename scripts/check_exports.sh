#!/usr/bin/env bash
# Lists what each module in BUILD_DIR/lib exports (nm -D --defined-only) and fails when a
# module exports a name outside its allow list.
#
#   libplat_*.so, AYGSHELL.so  the platform libraries: every declaration of their public
#                              headers; only the number of exports is printed.
#   the system's modules and the test modules: the exact names or name patterns below.
#
# Every module may also carry the linker's own symbols (_init, _fini, _edata, _end,
# __bss_start) and weak instances of the C++ library's templates (std::, __gnu_cxx::), which
# the C++ library declares with default visibility.
#
# Usage: scripts/check_exports.sh BUILD_DIR [-v]   (-v lists every export of every module)
set -euo pipefail

BUILD=${1:?usage: check_exports.sh BUILD_DIR [-v]}
VERBOSE=${2:-}
LIB=$BUILD/lib
[ -d "$LIB" ] || { echo "check_exports: no $LIB" >&2; exit 2; }

# Allowed exports per module (extended regular expressions over the raw symbol names).
# A stream driver's entries: <prefix>_Init, _Deinit, _Open, _Close, _Read, _Write, _Seek,
# _IOControl, _PowerUp, _PowerDown, _PreClose, _PreDeinit.
stream_entries() {
  echo "$1_(Init|Deinit|Open|Close|Read|Write|Seek|IOControl|PowerUp|PowerDown|PreClose|PreDeinit)"
}
TOOLKIT='AllocateSpinLock|InterlockedInsertTailList|InterlockedInsertHeadList|InterlockedRemoveHeadList|InterlockedRemoveTailList|InterlockedRemoveEntry'
allowed_for() {
  case "$1" in
    WYSAPI.so) echo "DllMain|WYS_[A-Za-z0-9]+" ;;
    RegAssist.so) echo "fnExport|fnImport|_ZN10CRegAssist(C[12]Ev|aSERKS_)" ;;
    DevShim.so)
      echo "CECreateFile|CEDeviceIoControl|CEDeviceIoControlEx|CEReadFile|CEWriteFile|CEGetOverlappedResult|CECancelIo|CECloseHandle"`
          `"|IoInitializeHeap|SIoAllocIrp|SIoFreeIrp|IoAllocBuffer|IoFreeBuffer|IoAttachWDM|IoCloseWDM"`
          `"|SIoReceiveRequest|SIoCompleteRequest|SIoCancelRequest|SIoSetCancelRoutine|SIoBeginDispatch"`
          `"|SIoEndDispatch|ShimRecordFromListEntry|ShimGetServerCounts|IoVersion|ShimEventNameCarriesProcess"`
          `"|ShimGetOpenGateCode|SIoReceiveRequestForDispatch|ShimGetPoolNames|$TOOLKIT" ;;
    WYSRV.so) echo "DllMain|$(stream_entries WYS)|$TOOLKIT" ;;
    PacVault.so) echo "DllMain|$(stream_entries PSS)" ;;
    KovanePublicAPI.so) echo "DllMain|OpenKovaneAPI|CloseKovaneAPI|CommandKovaneAPI|PassPhraseGenerateKey|CM_(DeleteCert|FreeCertList|GetListFromStore|InstallCertificate|InstallPFXCertificate|PersistPFXCerts|PersistUserCerts|RegisterParentWindow|SetUserLoginInfo)" ;;
    KovaneStatus.so)
      echo "DllMain|Validate|Initialize|Terminate|WaitForSingleEvent|SetEventConfig|SampleEvents|SamplePerfGroup"`
          `"|ReleaseBuffer|DoCommand" ;;
    RadioSense.so) echo "DllMain|K57DriverInit|K57DriverExtension" ;;
    # Platform modules loaded by name, with the hooks their tests set.
    Crypt32.so) echo "Cert[A-Za-z]+|Crypt[A-Za-z]+|PFX[A-Za-z]+|_ZN4plat5crypt[0-9A-Za-z_]+" ;;
    WININET.so) echo "Http[A-Za-z]+W|Internet[A-Za-z]+|_ZN4plat4inet[0-9A-Za-z_]+" ;;
    # Test modules.
    KvTestDrv.so) echo "$(stream_entries TST)" ;;
    KvTestSvc.so) echo "$(stream_entries TSV)" ;;
    KvTestMod.so) echo "DllMain|KvTestAdd|KvTestCounter" ;;
    KvTestFail.so) echo "DllMain|KvTestFailValue" ;;
    KvTestNoVer.so) echo "KvNoVersion" ;;
    KvIcons.so) echo "KvIconsModule" ;;
    KvTestVer7.so) echo "KvOwnVersion" ;;
    KvNdisTestMp.so) echo "DriverEntry" ;;
    KvRadioTestMp.so) echo "DriverEntry" ;;
    TALVEXICB.so | TALVEX10.so) echo "DllMain|DriverEntry|Install_Driver" ;;
    LogonBroker.so) echo "DllMain|$(stream_entries PWD)" ;;
    HTMLView.so) echo "DllMain|InitHTMLControl" ;;
    hcqapi32.so) echo "HCQ_GetConfigurationData" ;;
    ShimTestDrv.so) echo "$(stream_entries SHT)" ;;
    WysApiTestDrv.so | RadioLoopDrv.so) echo "$(stream_entries WYS)" ;;
    WysTestRadio.so) echo "$(stream_entries TRD)|$(stream_entries PSS)" ;;
    WysTestSink.so) echo "WysCreateMessageSink" ;;
    WysFrameProbe.so) stream_entries FRP ;;
    OwnRadioKit.so) echo "$(stream_entries ORK)" ;;
    KvInboxFuzzDiag.so | KvInboxFuzzCertKeeper.so | KvInboxFuzzEditor.so) echo "InboxFuzzRun" ;;
    *) echo "" ;;
  esac
}

# Symbols every module may carry.
LINKER='_init|_fini|_edata|_end|__bss_start'

faults=0
for so in "$LIB"/*.so; do
  name=$(basename "$so")
  # "value type name" lines; a weak C++ library template instance is allowed anywhere.
  symbols=$(nm -D --defined-only "$so" | awk 'NF >= 3 { print $2, $3 }')
  demangled=$(nm -DC --defined-only "$so" | awk 'NF >= 3 { $1 = ""; sub(/^ /, ""); print }')
  count=$(printf '%s\n' "$symbols" | grep -cvE " ($LINKER)\$" || true)
  case "$name" in
    libplat_*.so | AYGSHELL.so)
      echo "$name: $count exports"
      [ -n "$VERBOSE" ] && printf '%s\n' "$demangled" | sed 's/^/    /'
      continue ;;
  esac
  allow=$(allowed_for "$name")
  if [ -z "$allow" ]; then
    echo "$name: $count exports, and no allow list for the module (add one to $0)"
    printf '%s\n' "$demangled" | sed 's/^/    /'
    faults=$((faults + 1))
    continue
  fi
  # Pair each raw name with its demangled form to tell C++ library instances apart.
  bad=$(paste -d '\t' <(printf '%s\n' "$symbols") <(printf '%s\n' "$demangled") | awk -F'\t' \
    -v allow="^($allow|$LINKER)\$" '
      { split($1, raw, " "); type = raw[1]; sym = raw[2]; text = $2; sub(/^[^ ]+ /, "", text) }
      sym ~ allow { next }
      (type == "W" || type == "V" || type == "u") && (text ~ /^(std::|__gnu_cxx::|void std::|bool std::|typeinfo (name )?for std::|vtable for std::|guard variable for std::)/ || sym ~ /^_ZN(St|SaI|9__gnu_cxx)|^_ZNKSt|^_ZSt|^_ZTIS|^_ZTSS|^_ZTVS/) { next }
      { print "    " sym "  (" text ")" }')
  if [ -n "$bad" ]; then
    echo "$name: $count exports, these outside its list:"
    printf '%s\n' "$bad"
    faults=$((faults + 1))
  else
    echo "$name: $count exports, all on its list"
  fi
  [ -n "$VERBOSE" ] && printf '%s\n' "$demangled" | sed 's/^/    /'
done

if ((faults)); then
  echo "check_exports: $faults module(s) export more than they should" >&2
  exit 1
fi
echo "check_exports: every module exports only what it should"
