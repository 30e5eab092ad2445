#pragma once
// One workflow as "workflows:list" answers it: a script, a watcher, two plug-in roles (one
// filled, one with a problem and two candidates) and a secret that is set.

namespace velka::app::workflow_fixture {

inline const char* const kWorkflows = R"([{"id": "mailing", "name": "Morning mailing", "description": "Mails the list each morning.",
    "scripts": ["mailer"], "skills": [], "watchers": ["inbox"], "missing": {},
    "plugins": [{"role": "MAIL", "kind": "gmail", "label": "Mailbox", "chosen": "", "using": "gmail_work", "problem": "",
                 "candidates": ["gmail_work"]},
                {"role": "DB", "kind": "postgres", "label": "Database", "chosen": "pg_two", "using": "", "problem": "No postgres plugin",
                 "candidates": ["pg_one", "pg_two"]}],
    "secrets": [{"ref": "script.mailer.token", "set": true}]}])";

}  // namespace velka::app::workflow_fixture
