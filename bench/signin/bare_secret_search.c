/* The floor for the command-line state query: a program that links only
 * libsecret and libcurl, makes one HTTP handle and does one Secret Service
 * search for the shared record, then prints a line as the query does. */
#include <curl/curl.h>
#include <libsecret/secret.h>
#include <stdio.h>

int main(void) {
    static const SecretSchema schema = {
        .name = "org.freedesktop.Secret.Generic",
        .flags = SECRET_SCHEMA_DONT_MATCH_NAME,
        .attributes = {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                       {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
                       {NULL, 0}},
    };
    curl_global_init(CURL_GLOBAL_DEFAULT);
    CURL* handle = curl_easy_init();
    GError* error = NULL;
    GList* found = secret_password_search_sync(&schema, SECRET_SEARCH_LOAD_SECRETS, NULL, &error, "service",
                                               "ir.corvane.desktop.signin", "username", "shared", NULL);
    printf("shared sign-in: %s\n", found != NULL ? "signed in" : "signed out");
    g_list_free_full(found, g_object_unref);
    if (error != NULL)
        g_error_free(error);
    curl_easy_cleanup(handle);
    curl_global_cleanup();
    return 0;
}
