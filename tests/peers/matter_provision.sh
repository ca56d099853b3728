# Sourced by peer tests that need a chip with its own Matter identity:
#   matter_test_pai DIR VID          a test PAA and a PAI for vendor VID (hex) made with OpenSSL:
#                                    DIR/paa.pem, DIR/paa.key, DIR/pai.pem, DIR/pai.key
#   matter_provision ZOZ_HOST PORT DIR VID PID PASSCODE DISCRIMINATOR [OPTION...]
#                                    zoz-host provision --matter with that PAI (the chip's own link, so run it
#                                    without zoz-host up); progress in DIR/provision.err, the pairing codes in
#                                    DIR/provision.out ("Manual code: ..."). Extra options go to provision.
# Both return non-zero on failure; OpenSSL's chatter is in DIR/openssl.out.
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
