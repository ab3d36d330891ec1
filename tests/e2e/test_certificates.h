#pragma once
// Certificates for the TLS tests, made with the openssl command in the
// test's own folder: the plant's CA and a stranger's CA, a server
// certificate for 127.0.0.1, one each that has expired, is not valid yet,
// names another host or comes from the stranger's CA, a self-signed one,
// our client certificate and a stranger's, and a self-signed client
// certificate of the user "service" as ser2net's own TLS accepter wants it
// (auth/service/allowed_certs/). Keys are EC P-256 (quick to make)
// and readable by their owner only.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tarnwick::testing {

class TestCertificates {
public:
    static bool OpensslPresent() { return std::system("openssl version >/dev/null 2>&1") == 0; }

    // False when a command failed (its output is in certificates.log).
    bool Make(const std::string& folder) {
        folder_ = folder;
        std::filesystem::create_directories(folder + "/db");
        {
            std::ofstream(folder + "/db/index").flush();
            std::ofstream(folder + "/db/serial") << "1000\n";
            std::ofstream config(folder + "/ca.cnf");
            config << "[ca]\ndefault_ca = plant\n"
                      "[plant]\ndatabase = db/index\nserial = db/serial\nnew_certs_dir = db\n"
                      "default_md = sha256\npolicy = any\nunique_subject = no\n"
                      "[any]\ncommonName = supplied\n"
                      "[server]\nsubjectAltName = IP:127.0.0.1, DNS:localhost\nextendedKeyUsage = serverAuth\n"
                      "[othername]\nsubjectAltName = DNS:panel-server-7.example.org\n"
                      "extendedKeyUsage = serverAuth\n"
                      "[client]\nextendedKeyUsage = clientAuth\n";
            std::ofstream script(folder + "/make-certificates.sh");
            script << "set -e\n"
                      "key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out \"$1\"; "
                      "chmod 600 \"$1\"; }\n"
                      "for ca in plant-ca stranger-ca; do\n"
                      "  key $ca.key\n"
                      "  openssl req -x509 -new -key $ca.key -out $ca.crt -days 30 -subj \"/CN=$ca\"\n"
                      "done\n"
                      "sign() {\n"  // name, CA, extensions, common name, [start, end]
                      "  key $1.key\n"
                      "  openssl req -new -key $1.key -out $1.csr -subj \"/CN=$4\"\n"
                      "  if [ -n \"$5\" ]; then dates=\"-startdate $5 -enddate $6\"; else dates=\"-days 30\"; fi\n"
                      "  openssl ca -batch -notext -config ca.cnf -cert $2.crt -keyfile $2.key -extensions $3 "
                      "-in $1.csr -out $1.crt $dates\n"
                      "}\n"
                      "sign server plant-ca server 'Panel server hall 3'\n"
                      "sign expired plant-ca server 'Panel server hall 3' 20200101000000Z 20200201000000Z\n"
                      "sign notyet plant-ca server 'Panel server hall 3' 20990101000000Z 20990201000000Z\n"
                      "sign othername plant-ca othername 'Panel server 7'\n"
                      "sign untrusted stranger-ca server 'Panel server hall 3'\n"
                      "sign client plant-ca client 'Service laptop 12'\n"
                      "sign stranger stranger-ca client 'Somebody'\n"
                      "key selfsigned.key\n"
                      "openssl req -x509 -new -key selfsigned.key -out selfsigned.crt -days 30 -subj /CN=ds-hall3 "
                      "-addext subjectAltName=IP:127.0.0.1\n"
                      // ser2net's own TLS takes a client by a self-signed
                      // certificate named after a user, in that user's folder.
                      "openssl req -x509 -new -key client.key -out service.crt -days 30 -subj /CN=service\n"
                      "mkdir -p auth/service/allowed_certs\n"
                      "cp service.crt auth/service/allowed_certs/\n"
                      "openssl rehash auth/service/allowed_certs\n";
        }
        const std::string command = "cd '" + folder + "' && sh make-certificates.sh >certificates.log 2>&1";
        return std::system(command.c_str()) == 0;
    }

    std::string File(const std::string& name) const { return folder_ + "/" + name; }

    // ser2net's accepter with its own TLS, requiring the client "service",
    // and the options that go with it.
    std::string Ser2netTlsAccepter() const {
        return "telnet(rfc2217),ssl(key=" + File("server.key") + ",cert=" + File("server.crt") +
               ",CA=" + File("auth/service/allowed_certs/") + ",clientauth)";
    }
    std::vector<std::string> Ser2netTlsOptions() const { return {"authdir: " + File("auth")}; }

    // The certificate's pin as --tls-pin takes it.
    std::string Pin(const std::string& name) const {
        const std::string out = File(name + ".pin");
        const std::string command = "openssl x509 -in '" + File(name + ".crt") +
                                    "' -noout -fingerprint -sha256 | sed 's/.*=/SHA256:/' >'" + out + "'";
        if (std::system(command.c_str()) != 0) return {};
        std::ifstream in(out);
        std::string pin;
        std::getline(in, pin);
        return pin;
    }

private:
    std::string folder_;
};

}  // namespace tarnwick::testing
