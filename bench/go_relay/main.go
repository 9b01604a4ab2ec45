// A plain relay of POST /api/ai/artists, the yardstick for the service's AI
// path in bench/service_bench.cpp: a goroutine per request (net/http), the
// same request and reply, the same model call in the OpenAI-compatible form.
// The prompt is shorter than the service's; the reply is read the same way
// (a JSON array of names, else one name per line, only offered names).
//
// Settings: AI_API_URL, AI_API_KEY, AI_MODEL, PORT (3000), LISTEN_ADDR.
package main

import (
	"bytes"
	"context"
	"encoding/json"
	"io"
	"log"
	"net/http"
	"os"
	"regexp"
	"strconv"
	"strings"
	"time"
)

type song struct {
	Title  string `json:"title"`
	Artist string `json:"artist"`
}

type stationRequest struct {
	Seed    song     `json:"seed"`
	Artists []string `json:"artists"`
	Played  []string `json:"played"`
	Round   int64    `json:"round"`
	Count   int64    `json:"count"`
}

var (
	apiURL, apiKey, model = os.Getenv("AI_API_URL"), os.Getenv("AI_API_KEY"), os.Getenv("AI_MODEL")
	arrayPattern          = regexp.MustCompile(`(?s)\[.*\]`)
	client                = &http.Client{Transport: &http.Transport{MaxIdleConnsPerHost: 1024}}
)

func reply(w http.ResponseWriter, status int, v any) {
	body, _ := json.Marshal(v)
	w.Header().Set("Content-Type", "application/json; charset=utf-8")
	w.WriteHeader(status)
	w.Write(body)
}

func fail(w http.ResponseWriter, status int, msg string) {
	reply(w, status, map[string]string{"error": msg})
}

// The offered names that remain once trimmed, distinct and not played.
func available(r *stationRequest) []string {
	seen := map[string]bool{}
	for _, p := range r.Played {
		seen[strings.TrimSpace(p)] = true
	}
	var out []string
	for _, a := range r.Artists {
		if a = strings.TrimSpace(a); a != "" && !seen[a] && len(out) < 800 {
			seen[a] = true
			out = append(out, a)
		}
	}
	return out
}

// Offered names from the model's text, in its order: its JSON array, else its lines.
func pickNames(text string, offered []string, limit int) []string {
	allowed, taken, out := map[string]bool{}, map[string]bool{}, []string{}
	for _, a := range offered {
		allowed[a] = true
	}
	take := func(name string) {
		if name = strings.TrimSpace(name); allowed[name] && !taken[name] && len(out) < limit {
			taken[name] = true
			out = append(out, name)
		}
	}
	var names []string
	if m := arrayPattern.FindString(text); m != "" && json.Unmarshal([]byte(m), &names) == nil {
		for _, n := range names {
			take(n)
		}
	}
	if len(out) == 0 {
		for _, line := range strings.Split(text, "\n") {
			take(strings.Trim(line, " \t\"'“”‘’,，、-*•"))
		}
	}
	return out
}

func artists(w http.ResponseWriter, r *http.Request) {
	if r.Method != http.MethodPost {
		fail(w, 405, "请求方法不允许")
		return
	}
	var req stationRequest
	if err := json.NewDecoder(io.LimitReader(r.Body, 524288)).Decode(&req); err != nil {
		fail(w, 400, "请求体必须是合法 JSON")
		return
	}
	offered := available(&req)
	if len(offered) == 0 {
		fail(w, 400, "没有可用的歌手了")
		return
	}
	if req.Count <= 0 {
		req.Count = 6
	} else if req.Count > 12 {
		req.Count = 12
	}
	prompt := "电台起点：" + req.Seed.Title + " - " + req.Seed.Artist + "\n\n可选的歌手名单：\n" +
		strings.Join(offered, "\n") + "\n\n请从上面这份名单里挑出最多 " + strconv.FormatInt(req.Count, 10) +
		" 位歌手，只返回 JSON 字符串数组。"
	body, _ := json.Marshal(map[string]any{
		"max_tokens":  500,
		"messages":    []map[string]string{{"content": prompt, "role": "user"}},
		"model":       model,
		"temperature": 0.7,
	})
	ctx, cancel := context.WithTimeout(r.Context(), 30*time.Second)
	defer cancel()
	up, _ := http.NewRequestWithContext(ctx, http.MethodPost, apiURL, bytes.NewReader(body))
	up.Header.Set("Content-Type", "application/json")
	up.Header.Set("Authorization", "Bearer "+apiKey)
	res, err := client.Do(up)
	if err != nil {
		fail(w, 504, "AI 上游请求超时")
		return
	}
	defer res.Body.Close()
	var answer struct {
		Choices []struct{ Message struct{ Content string } }
	}
	raw, err := io.ReadAll(io.LimitReader(res.Body, 2097152))
	if err != nil || res.StatusCode/100 != 2 {
		fail(w, 502, "AI 上游请求失败")
		return
	}
	text := ""
	if json.Unmarshal(raw, &answer) == nil && len(answer.Choices) > 0 {
		text = answer.Choices[0].Message.Content
	}
	reply(w, 200, map[string][]string{"artists": pickNames(text, offered, int(req.Count))})
}

func main() {
	port := os.Getenv("PORT")
	if port == "" {
		port = "3000"
	}
	addr := os.Getenv("LISTEN_ADDR")
	if addr == "" {
		addr = "0.0.0.0:" + port
	}
	http.HandleFunc("/api/ai/artists", artists)
	http.HandleFunc("/api/health", func(w http.ResponseWriter, r *http.Request) { reply(w, 200, map[string]string{"status": "ok"}) })
	log.Fatal(http.ListenAndServe(addr, nil))
}
