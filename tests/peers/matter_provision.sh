# Sourced by peer tests that need a chip with its own Matter identity:
#   matter_test_pai DIR VID          a test PAA and a PAI for vendor VID (hex) made with OpenSSL:
#                                    DIR/paa.pem, DIR/paa.key, DIR/pai.pem, DIR/pai.key
#   matter_provision ZOZ_HOST PORT DIR VID PID PASSCODE DISCRIMINATOR [OPTION...]
#                                    zoz-host provision --matter with that PAI (the chip's own link, so run it
#                                    without zoz-host up); progress in DIR/provision.err, the pairing codes in
#                                    DIR/provision.out ("Manual code: ..."). Extra options go to provision.
#   matter_test_cd DIR VID PID       a certification declaration for vendor VID and product PID (hex): its TLV
#                                    content in DIR/cd.tlv, signed as CMS (no certificates, no signed
#                                    attributes, signer by key id) by a test signer DIR/cd_signer.pem into
#                                    DIR/cd.der, for `zoz-host matter init --cd DIR/cd.der`
# All return non-zero on failure; OpenSSL's chatter is in DIR/openssl.out.
matter_test_pai() {
    (
        cd "$1"
        # req skips attributes it has no name for: the vendor and product id OIDs get one here.
        printf 'oid_section = oids\n[oids]\nmatterVendorId = 1.3.6.1.4.1.37244.2.1\nmatterProductId = 1.3.6.1.4.1.37244.2.2\n[req]\ndistinguished_name = dn\n[dn]\n' >matter.cnf
        openssl ecparam -name prime256v1 -genkey -noout -out paa.key &&
            openssl req -config matter.cnf -x509 -new -key paa.key -subj "/CN=Zoz test PAA" -days 30 -out paa.pem \
                -addext basicConstraints=critical,CA:TRUE,pathlen:1 -addext keyUsage=critical,keyCertSign,cRLSign &&
            openssl ecparam -name prime256v1 -genkey -noout -out pai.key &&
            openssl req -config matter.cnf -new -key pai.key -subj "/CN=Zoz test PAI/matterVendorId=$2" -out pai.csr &&
            printf 'basicConstraints=critical,CA:TRUE,pathlen:0\nkeyUsage=critical,keyCertSign,cRLSign\nsubjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n' >pai.ext &&
            openssl x509 -req -in pai.csr -CA paa.pem -CAkey paa.key -CAcreateserial -days 30 -extfile pai.ext \
                -out pai.pem
    ) >>"$1/openssl.out" 2>&1
}

matter_provision() {
    _mp_host=$1 _mp_port=$2 _mp_dir=$3 _mp_vid=$4 _mp_pid=$5 _mp_passcode=$6 _mp_disc=$7
    shift 7
    timeout -k 5 120 "$_mp_host" --port "$_mp_port" --wait 10 provision --matter --pai-cert "$_mp_dir/pai.pem" \
        --pai-key "$_mp_dir/pai.key" --vendor-id "$_mp_vid" --product-id "$_mp_pid" --passcode "$_mp_passcode" \
        --discriminator "$_mp_disc" "$@" >"$_mp_dir/provision.out" 2>"$_mp_dir/provision.err"
}

# A 16-bit number (hex) as the little-endian hex bytes TLV keeps.
matter_le16() {
    _v=$(printf '%04x' "0x$1")
    echo "$(echo "$_v" | cut -c3-4)$(echo "$_v" | cut -c1-2)"
}

matter_test_cd() {
    # Structure: format version 1, vendor, [product], device type 0x0100 (on/off light), certificate id,
    # security level 0, security information 0, version 0x2694, certification type 0 (development).
    printf '152400012501%s360205%s1825030001%s%s2405002406002507942624080018' "$(matter_le16 "$2")" \
        "$(matter_le16 "$3")" 2c0413 "$(printf 'ZIG20141ZB330001-24' | xxd -p)" | xxd -r -p >"$1/cd.tlv" || return 1
    (
        cd "$1"
        openssl ecparam -name prime256v1 -genkey -noout -out cd_signer.key &&
            openssl req -config matter.cnf -x509 -new -key cd_signer.key -subj "/CN=Zoz test CD signer" -days 30 \
                -addext basicConstraints=critical,CA:FALSE -addext keyUsage=critical,digitalSignature \
                -addext subjectKeyIdentifier=hash -out cd_signer.pem &&
            openssl cms -sign -in cd.tlv -signer cd_signer.pem -inkey cd_signer.key -nodetach -binary -md sha256 \
                -nocerts -noattr -keyid -outform DER -out cd.der
    ) >>"$1/openssl.out" 2>&1
}
