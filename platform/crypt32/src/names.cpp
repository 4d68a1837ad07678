// Names: CertNameToStrW and CertGetNameStringW over encoded X.500 names.
#include <openssl/asn1.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstring>

#include "internal.h"
#include "plat/device.h"

namespace plat::crypt {

namespace {

// The keywords of the X.500 form, each defined here once.
struct Keyword {
  const char* oid;
  const char16_t* keyword;
};
// An attribute whose OID is not listed here is written by NameToText as "OID." and its dotted
// number.
constexpr Keyword kKeywords[] = {
    {szOID_COMMON_NAME, u"CN"},
    {szOID_LOCALITY_NAME, u"L"},
    {szOID_ORGANIZATION_NAME, u"O"},
    {szOID_ORGANIZATIONAL_UNIT_NAME, u"OU"},
    {szOID_RSA_emailAddr, u"E"},
    {szOID_COUNTRY_NAME, u"C"},
    {szOID_STATE_OR_PROVINCE_NAME, u"S"},
    {szOID_STREET_ADDRESS, u"STREET"},
    {szOID_TITLE, u"T"},
    {szOID_GIVEN_NAME, u"G"},
    {szOID_INITIALS, u"I"},
    {szOID_SUR_NAME, u"SN"},
    {szOID_DOMAIN_COMPONENT, u"DC"},
    {szOID_DEVICE_SERIAL_NUMBER, u"SERIALNUMBER"},
};

struct Attr {
  std::string oid;
  std::u16string value;
  int rdn = 0;  // the index of the relative distinguished name it belongs to
};

struct NameFree {
  void operator()(X509_NAME* n) const { X509_NAME_free(n); }
};

// Returns the attributes in encoded order. Zero length is a valid empty name and gives an empty
// list, while nothing is returned for bytes that do not decode or a null pointer with a length.
std::optional<std::vector<Attr>> parseName(const BYTE* der, DWORD length) {
  if (!der && length) return std::nullopt;
  if (length == 0) return std::vector<Attr>{};
  // d2i_X509_NAME advances the pointer it is given, so it works on a copy.
  const unsigned char* p = der;
  std::unique_ptr<X509_NAME, NameFree> name(d2i_X509_NAME(nullptr, &p, length));
  if (!name) return std::nullopt;
  std::vector<Attr> attrs;
  int count = X509_NAME_entry_count(name.get());
  for (int i = 0; i < count; ++i) {
    X509_NAME_ENTRY* e = X509_NAME_get_entry(name.get(), i);
    Attr a;
    a.oid = OidText(X509_NAME_ENTRY_get_object(e));
    // Attributes of one multi-valued RDN share this index, which NameToText uses to group them.
    a.rdn = X509_NAME_ENTRY_set(e);
    unsigned char* utf8 = nullptr;
    int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(e));
    // A value that cannot be converted leaves an empty string; the attribute itself stays in the
    // list.
    if (n >= 0) {
      a.value = ToUtf16(std::string_view(reinterpret_cast<char*>(utf8), n));
      OPENSSL_free(utf8);
    }
    attrs.push_back(std::move(a));
  }
  return attrs;
}

const char16_t* keywordOf(const std::string& oid) {
  for (const Keyword& k : kKeywords)
    if (oid == k.oid) return k.keyword;
  return nullptr;
}

// Quotes are needed where the bare value would be ambiguous: when it is empty, begins or ends with
// a space, or contains a separator or special character.
bool needsQuotes(const std::u16string& v) {
  if (v.empty()) return true;
  if (v.front() == u' ' || v.back() == u' ') return true;
  for (char16_t c : v)
    if (c == u',' || c == u'+' || c == u'=' || c == u'"' || c == u'\n' || c == u'\r' || c == u'<' || c == u'>' ||
        c == u'#' || c == u';')
      return true;
  return false;
}

// An inner quote is doubled, so Acme "X" becomes "Acme ""X""".
std::u16string quoted(const std::u16string& v) {
  std::u16string out = u"\"";
  for (char16_t c : v) {
    if (c == u'"') out += u'"';
    out += c;
  }
  out += u'"';
  return out;
}

// Writes text with the size rules of CertGetNameStringW and CertNameToStrW.
DWORD putText(const std::u16string& text, LPWSTR out, DWORD cch) {
  // Counts UTF-16 units including the terminator; this is also the answer to a size query.
  DWORD need = static_cast<DWORD>(text.size() + 1);
  if (!out || cch == 0) return need;
  // A short buffer gets a cut but terminated text: "Contoso" with cch 4 has need 8 and n = min(7,
  // 3) = 3, so "Con" is written and 4 returned.
  DWORD n = std::min<DWORD>(need - 1, cch - 1);
  std::memcpy(out, text.data(), 2 * size_t(n));
  out[n] = 0;
  return n + 1;
}

}  // namespace

std::optional<std::u16string> NameToText(const BYTE* der, DWORD length, DWORD strType) {
  auto attrs = parseName(der, length);
  if (!attrs) return std::nullopt;
  // The low 16 bits of strType select the form, the high bits are flags.
  const DWORD form = strType & 0xFFFF;
  const bool reverse = strType & CERT_NAME_STR_REVERSE_FLAG;
  const bool quote = !(strType & CERT_NAME_STR_NO_QUOTING_FLAG);
  std::u16string rdnSep = u", ";
  if (strType & CERT_NAME_STR_SEMICOLON_FLAG) rdnSep = u"; ";
  // Tested last, so CRLF wins when the semicolon flag is set as well.
  if (strType & CERT_NAME_STR_CRLF_FLAG) rdnSep = u"\r\n";
  const std::u16string attrSep = (strType & CERT_NAME_STR_NO_PLUS_FLAG) ? u" " : u" + ";

  // Group by relative distinguished name, in encoded order, then reverse when asked.
  std::vector<std::vector<const Attr*>> rdns;
  for (const Attr& a : *attrs) {
    // Starts a new group when the index changes. The groups point into attrs, which must therefore
    // stay unchanged until the text is built.
    if (rdns.empty() || rdns.back().front()->rdn != a.rdn) rdns.emplace_back();
    rdns.back().push_back(&a);
  }
  // Reverses the order of the groups; attributes inside a multi-valued one keep theirs.
  if (reverse) std::reverse(rdns.begin(), rdns.end());

  std::u16string text;
  for (size_t r = 0; r < rdns.size(); ++r) {
    if (r) text += rdnSep;
    for (size_t i = 0; i < rdns[r].size(); ++i) {
      const Attr& a = *rdns[r][i];
      if (i) text += attrSep;
      if (form == CERT_X500_NAME_STR) {
        const char16_t* kw = keywordOf(a.oid);
        text += kw ? std::u16string(kw) : u"OID." + ToUtf16(a.oid);
        text += u'=';
      } else if (form == CERT_OID_NAME_STR) {
        text += ToUtf16(a.oid) + u'=';
      }
      // The simple form is not quoted, even if a value contains the separator.
      text += quote && form != CERT_SIMPLE_NAME_STR && needsQuotes(a.value) ? quoted(a.value) : a.value;
    }
  }
  return text;
}

}  // namespace plat::crypt

using namespace plat::crypt;

DWORD CertNameToStrW(DWORD /*dwCertEncodingType*/, PCERT_NAME_BLOB pName, DWORD dwStrType, LPWSTR psz, DWORD csz) {
  auto text = pName ? NameToText(pName->pbData, pName->cbData, dwStrType) : std::nullopt;
  if (!text) {
    if (psz && csz) psz[0] = 0;
    SetLastError(static_cast<DWORD>(CRYPT_E_ASN1_CORRUPT));
    // With a buffer a failure returns 1 for the terminator, the same as for an empty name, so the
    // last error carries the difference. Without a buffer it returns 0.
    return psz && csz ? 1 : 0;
  }
  return putText(*text, psz, csz);
}

DWORD CertGetNameStringW(PCCERT_CONTEXT pCertContext, DWORD dwType, DWORD dwFlags, void* pvTypePara,
                         LPWSTR pszNameString, DWORD cchNameString) {
  // As with a name that is not found, the result is an empty string and the value 1, not 0.
  if (!pCertContext) return putText(u"", pszNameString, cchNameString);
  CertObject* cert = Obj(pCertContext);
  const ByteVec& name = (dwFlags & CERT_NAME_ISSUER_FLAG) ? cert->issuer : cert->subject;
  std::u16string text;

  // The order of the OIDs outranks the order in the name: the whole name is searched for the first
  // OID before the second is tried.
  auto firstOf = [&](std::initializer_list<const char*> oids) -> std::optional<std::u16string> {
    auto attrs = parseName(name.data(), static_cast<DWORD>(name.size()));
    if (!attrs) return std::nullopt;
    for (const char* oid : oids)
      for (const Attr& a : *attrs)
        if (a.oid == oid) return a.value;
    return std::nullopt;
  };
  auto altEmail = [&]() -> std::optional<std::u16string> {
    int nid = (dwFlags & CERT_NAME_ISSUER_FLAG) ? NID_issuer_alt_name : NID_subject_alt_name;
    // Gives null when the extension is absent or cannot be decoded; the loop and
    // GENERAL_NAMES_free both accept that.
    auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert->x509.get(), nid, nullptr, nullptr));
    std::optional<std::u16string> found;
    for (int i = 0; names && i < sk_GENERAL_NAME_num(names) && !found; ++i) {
      GENERAL_NAME* g = sk_GENERAL_NAME_value(names, i);
      // The type must be checked first because d is a union, and rfc822Name is its valid member
      // for an e-mail entry.
      if (g->type == GEN_EMAIL)
        found = plat::ToUtf16(std::string_view(reinterpret_cast<const char*>(ASN1_STRING_get0_data(g->d.rfc822Name)),
                                               ASN1_STRING_length(g->d.rfc822Name)));
    }
    GENERAL_NAMES_free(names);
    return found;
  };
  // Falls back from common name to organizational unit, organization, e-mail attribute,
  // alternative-name e-mail and lastly the first attribute. With O=Acme and OU=Web but no CN the
  // result is "Web".
  auto simpleDisplay = [&]() -> std::u16string {
    if (auto v =
            firstOf({szOID_COMMON_NAME, szOID_ORGANIZATIONAL_UNIT_NAME, szOID_ORGANIZATION_NAME, szOID_RSA_emailAddr}))
      return *v;
    if (auto v = altEmail()) return *v;
    auto attrs = parseName(name.data(), static_cast<DWORD>(name.size()));
    return attrs && !attrs->empty() ? attrs->front().value : std::u16string();
  };

  // The lambdas above run only from the switch below, so their reads of the certificate and the
  // property lookup all happen under the lock.
  std::lock_guard guard(Lock());
  switch (dwType) {
    case CERT_NAME_EMAIL_TYPE:
      // An address in the alternative name takes precedence over the e-mail attribute of the name.
      if (auto v = altEmail())
        text = *v;
      else if (auto e = firstOf({szOID_RSA_emailAddr}))
        text = *e;
      break;
    case CERT_NAME_RDN_TYPE: {
      // Here pvTypePara points to a DWORD with the form and flags of CertNameToStrW; for
      // CERT_NAME_ATTR_TYPE it is the OID text instead.
      DWORD strType = pvTypePara ? *static_cast<const DWORD*>(pvTypePara) : CERT_SIMPLE_NAME_STR;
      text = NameToText(name.data(), static_cast<DWORD>(name.size()), strType).value_or(u"");
      break;
    }
    case CERT_NAME_ATTR_TYPE:
      if (pvTypePara)
        if (auto v = firstOf({static_cast<const char*>(pvTypePara)})) text = *v;
      break;
    case CERT_NAME_SIMPLE_DISPLAY_TYPE:
      text = simpleDisplay();
      break;
    case CERT_NAME_FRIENDLY_DISPLAY_TYPE: {
      auto it = cert->props.find(CERT_FRIENDLY_NAME_PROP_ID);
      // The property holds UTF-16 bytes and needs at least one whole unit to be used. Trailing
      // terminators are removed because putText adds its own and would otherwise count them as
      // text.
      if (it != cert->props.end() && it->second.size() >= 2) {
        text.assign(reinterpret_cast<const char16_t*>(it->second.data()), it->second.size() / 2);
        while (!text.empty() && text.back() == 0) text.pop_back();
      } else {
        text = simpleDisplay();
      }
      break;
    }
    // An unknown type is answered like a missing name, with an empty string.
    default:
      break;
  }
  return putText(text, pszNameString, cchNameString);
}
